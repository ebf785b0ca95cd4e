#!/usr/bin/env bash
# The systemd units that scripts/install-service.sh writes for a checkout
# (--write only: nothing is installed), checked by systemd-analyze verify
# where it is present.
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
t="$(mktemp -d)"
trap 'rm -rf "$t"' EXIT
fails=0 step=""
fail() { echo "FAIL [$step]: $*"; fails=$((fails + 1)); }

# A checkout with an installed stand-in executable and DB_HOST as given.
checkout() {
  local co="$1"
  mkdir -p "$co/scripts" "$co/var/app"
  cp "$src/scripts/install-service.sh" "$src/scripts/common.sh" "$co/scripts/"
  printf '#!/bin/sh\nexit 0\n' > "$co/var/app/kelvara"
  chmod 755 "$co/var/app/kelvara"
  printf 'APP_PORT=8080\nDB_HOST=%s\nDB_PORT=55999\n' "$2" > "$co/var/app/.env"
}
has() { grep -qxF -- "$2" "$1" || fail "$(basename "$1") lacks the line: $2"; }
verify() {
  command -v systemd-analyze >/dev/null || return 0
  local out
  out="$(cd "$1" && systemd-analyze verify "${@:2}" 2>&1)" || fail "systemd-analyze verify: $out"
  [ -z "$out" ] || fail "systemd-analyze verify warns: $out"
}

step="the local cluster: a unit for it, and the server after it"
co="$t/school"
checkout "$co" 127.0.0.1
# The cluster's folder elsewhere, var/pg a link to it (as run.sh makes it as root).
mkdir -p "$t/pgdata"
ln -s "$t/pgdata" "$co/var/pg"
owner="$(id -un)"
if [ "$(id -u)" -eq 0 ] && id postgres >/dev/null 2>&1; then chown postgres "$t/pgdata"; owner=postgres; fi
units="$t/units"
"$co/scripts/install-service.sh" --write "$units" || fail "--write failed"
db="$units/kelvara-db.service" server="$units/kelvara.service"
has "$db" "ExecStart=/usr/lib/postgresql/15/bin/postgres -D $t/pgdata -p 55999 -h 127.0.0.1 -k $t/pgdata"
has "$db" "User=$owner"
has "$db" "Type=notify"
has "$server" "ExecStart=$co/var/app/kelvara"
has "$server" "WorkingDirectory=$co/var/app"
has "$server" "User=$(id -un)"
has "$server" "Wants=kelvara-db.service"
has "$server" "After=network.target kelvara-db.service"
# What keeps a self-updated server: the unit is started again from the file.
has "$server" "Restart=always"
has "$server" "KillMode=control-group"
has "$server" "WantedBy=multi-user.target"
verify "$units" kelvara-db.service kelvara.service

step="a database elsewhere: the server's unit only"
co="$t/remote"
checkout "$co" db.school.example
"$co/scripts/install-service.sh" --write "$t/remote-units" || fail "--write failed"
[ ! -e "$t/remote-units/kelvara-db.service" ] || fail "a database unit was written"
grep -q 'kelvara-db' "$t/remote-units/kelvara.service" && fail "the server's unit names the local database"
verify "$t/remote-units" kelvara.service

step="refusals"
co="$t/bare"
checkout "$co" 127.0.0.1
rm "$co/var/app/kelvara"
"$co/scripts/install-service.sh" --write "$t/bare-units" >/dev/null 2>&1 && fail "wrote units without var/app/kelvara"
co="$t/with blank"
checkout "$co" db.school.example
"$co/scripts/install-service.sh" --write "$t/blank-units" >/dev/null 2>&1 && fail "wrote units for a path with a blank"
co="$t/badport"
checkout "$co" 127.0.0.1
mkdir "$co/var/pg"
sed -i 's/^DB_PORT=.*/DB_PORT=5432 -c shared_preload_libraries=x/' "$co/var/app/.env"
"$co/scripts/install-service.sh" --write "$t/badport-units" >/dev/null 2>&1 && fail "wrote a database unit for DB_PORT that is not a port"
[ ! -e "$t/bare-units/kelvara.service" ] && [ ! -e "$t/blank-units/kelvara.service" ] \
  && [ ! -e "$t/badport-units/kelvara-db.service" ] || fail "a refused checkout left a unit file"

if [ "$fails" -eq 0 ]; then echo "install-service.sh: all cases passed"; else exit 1; fi
