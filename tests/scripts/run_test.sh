#!/usr/bin/env bash
# scripts/run.sh in a checkout of its own whose packages, build and server are
# stand-ins: which executable it installs into var/app, and which it keeps.
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
t="$(mktemp -d)"
trap 'rm -rf "$t"' EXIT
co="$t/checkout"
mkdir -p "$co/scripts" "$co/build/release" "$co/var/app"
cp "$src/scripts/run.sh" "$src/scripts/common.sh" "$co/scripts/"
printf '#!/bin/sh\nexit 0\n' > "$co/scripts/deps.sh"
printf '#!/bin/sh\nexit 0\n' > "$co/scripts/build.sh"
chmod +x "$co/scripts/"*.sh
# A database elsewhere: run.sh makes no local cluster.
printf 'APP_PORT=8080\nDB_HOST=db.invalid\nADMIN_EMAIL=admin@kelvara.local\n' > "$co/var/app/.env"

exe="$co/var/app/kelvara" build="$co/build/release/kelvara" record="$co/var/app/installed.sha256"
fails=0 step=""
fail() { echo "FAIL [$step]: $*"; fails=$((fails + 1)); }
# A stand-in executable that says which one it is; TIME is its modification time.
program() { printf '#!/bin/sh\necho "running %s"\n' "$2" > "$1"; chmod 755 "$1"; touch -d "$3" "$1"; }
start() {
  out="$(cd "$co" && env -u DB_HOST scripts/run.sh "$@" 2>&1)" || { fail "run.sh failed: $out"; return 0; }
}
ran() { grep -qx "running $1" <<<"$out" || fail "expected $1 to run; output: $out"; }
kept() {
  local n; n="$(grep -c '^Keeping var/app/kelvara' <<<"$out" || true)"
  [ "$n" = "$1" ] || fail "expected $1 keeping line(s), got $n; output: $out"
}
recorded() {
  [ "$(cut -d' ' -f1 "$record")" = "$(sha256sum "$1" | cut -d' ' -f1)" ] || fail "installed.sha256 does not name $1"
}
inode() { stat -c %i "$exe"; }
# The self-update's way: a new file renamed over the executable.
self_update() { program "$co/var/app/.new" "$1" "$2"; mv "$co/var/app/.new" "$exe"; }

step="first start installs the build"
program "$build" A "2024-01-01 10:00"
start; ran A; kept 0; recorded "$build"
(cd "$co/var/app" && sha256sum -c --quiet installed.sha256) || fail "sha256sum -c does not read installed.sha256"

step="an unchanged build is not installed again"
before="$(inode)"
start; ran A; kept 0
[ "$(inode)" = "$before" ] || fail "var/app/kelvara was written again"

step="a newer build is installed"
program "$build" B "$(date -d '+1 minute' '+%F %T')"
start; ran B; kept 0; recorded "$build"
cp "$build" "$t/B"

step="a self-updated executable stays, also over a newer build"
self_update U "$(date -d '+2 minutes' '+%F %T')"
program "$build" C "$(date -d '+3 minutes' '+%F %T')"
start; ran U; kept 1; recorded "$t/B"
start; ran U; kept 1

step="the build equal to the self-updated file is taken as installed"
cp "$exe" "$t/U"
cp "$t/U" "$build"; touch -d '+4 minutes' "$build"
start; ran U; kept 0; recorded "$t/U"

step="an older build than the installed one is not installed"
program "$build" D "2020-01-01 00:00"
start; ran U; kept 0; recorded "$t/U"

step="a removed executable is installed again from the build"
rm "$exe"
start; ran D; kept 0; recorded "$build"

step="without a record: a build made after the executable is installed"
rm "$record"
program "$exe" E "$(date -d '+5 minutes' '+%F %T')"
program "$build" F "$(date -d '+4 minutes' '+%F %T')"
start; ran E; kept 1
[ ! -e "$record" ] || fail "a checksum was recorded for an executable run.sh did not install"
program "$build" G "$(date -d '+6 minutes' '+%F %T')"
start; ran G; kept 0; recorded "$build"

step="--prepare installs but runs nothing"
program "$build" H "$(date -d '+7 minutes' '+%F %T')"
start --prepare
grep -q '^running' <<<"$out" && fail "the server ran: $out"
grep -q 'running H' "$exe" || fail "H was not installed"
grep -q 'Staff login:' <<<"$out" || fail "no login addresses: $out"

step="nothing staged is left behind"
left="$(find "$co/var/app" -name '.kelvara-install.*')"
[ -z "$left" ] || fail "left: $left"

# The local cluster from an earlier run, with a stand-in pg.sh that cannot
# bind the port in HELD (as when an outgoing connection holds it).
co="$t/local"
mkdir -p "$co/scripts" "$co/build/release" "$co/var/app" "$co/var/pg"
cp "$t/checkout/scripts/"*.sh "$co/scripts/"
cat > "$co/scripts/pg.sh" <<'STUB'
#!/bin/sh
[ "$1" = start ] || exit 0
echo "$3" >> "$PG_LOG"
if [ -n "${PG_BROKEN:-}" ]; then echo "initdb: could not create directory: Permission denied" >&2; exit 1; fi
if [ "$3" = "$HELD" ]; then
  echo "  LOG:  could not bind IPv4 address \"127.0.0.1\": Address already in use" >&2
  echo "  HINT:  Is another postmaster already running on port $3? If not, wait a few seconds and retry." >&2
  exit 1
fi
STUB
chmod +x "$co/scripts/pg.sh"
program "$co/build/release/kelvara" L "2024-01-01 10:00"
held="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
printf 'APP_PORT=8080\nDB_HOST=127.0.0.1\nDB_PORT=%s\n' "$held" > "$co/var/app/.env"

step="a local cluster whose port cannot be bound moves to the next one"
out="$(cd "$co" && env -u DB_HOST HELD="$held" PG_LOG="$t/pg.log" scripts/run.sh 2>&1)" || fail "run.sh failed: $out"
ran L
now="$(sed -n 's/^DB_PORT=//p' "$co/var/app/.env")"
[ "$(head -n 1 "$t/pg.log")" = "$held" ] && [ "$now" != "$held" ] && [ "$now" = "$(tail -n 1 "$t/pg.log")" ] \
  || fail "DB_PORT $now after tries: $(tr '\n' ' ' < "$t/pg.log")"
grep -qx "Port $held is taken; the local database now uses port $now (written to var/app/.env)." <<<"$out" \
  || fail "no line on the moved port: $out"

step="any other failure of the cluster stops run.sh with its message"
: > "$t/pg.log"
out="$(cd "$co" && env -u DB_HOST PG_BROKEN=1 PG_LOG="$t/pg.log" scripts/run.sh 2>&1)" && fail "run.sh went on: $out"
grep -q 'Permission denied' <<<"$out" || fail "the cluster's message is missing: $out"
grep -q '^running' <<<"$out" && fail "the server ran: $out"
[ "$(wc -l < "$t/pg.log")" = 1 ] || fail "tried again: $(tr '\n' ' ' < "$t/pg.log")"

if [ "$fails" -eq 0 ]; then echo "run.sh: all cases passed"; else exit 1; fi
