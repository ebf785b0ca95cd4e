#!/usr/bin/env bash
# Keeps the server running under systemd: prepares everything as run.sh does
# (packages, build, var/app, the local database), then installs, enables and
# starts
#   kelvara-db.service  the local PostgreSQL cluster under var/pg, when
#                       var/app/.env uses it
#   kelvara.service     var/app/kelvara, after the database
#
#   scripts/install-service.sh              as root; again after a git pull
#   scripts/install-service.sh --write DIR  only writes the unit files into DIR
#
# run.sh --prepare runs as the owner of the checkout; the server runs as the
# owner of var/app, the database as the owner of its folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
. scripts/common.sh
app="$root/var/app"
PG_BIN=/usr/lib/postgresql/15/bin

# The unit files name paths unquoted: none may hold what systemd reads as
# a separator, a quote, an escape or a specifier.
plain_path() {
  case "$1" in
    *[[:space:]\"\'\\%\$]*) echo "install-service.sh: $1: a path with blanks, quotes, \\, % or \$ cannot be used" >&2; exit 1 ;;
  esac
}

write_units() {
  local dir="$1" data user port db_unit=""
  plain_path "$app"
  [ -x "$app/kelvara" ] && [ -f "$app/.env" ] || {
    echo "install-service.sh: no var/app/kelvara and var/app/.env yet (scripts/run.sh --prepare makes them)" >&2
    exit 1
  }
  mkdir -p "$dir"
  if uses_local_cluster "$root"; then
    data="$(realpath "$root/var/pg")"
    plain_path "$data"
    user="$(stat -c %U "$data")"
    port="$(env_file_value "$app/.env" DB_PORT)"
    [[ "$port" =~ ^[0-9]+$ ]] || { echo "install-service.sh: DB_PORT in var/app/.env is not a port: $port" >&2; exit 1; }
    db_unit=kelvara-db.service
    cat > "$dir/kelvara-db.service" <<UNIT
[Unit]
Description=Kelvara's local database (PostgreSQL 15 in $data)
After=network.target

[Service]
Type=notify
User=$user
ExecStart=$PG_BIN/postgres -D $data -p $port -h 127.0.0.1 -k $data
ExecReload=/bin/kill -HUP \$MAINPID
KillMode=mixed
KillSignal=SIGINT
TimeoutSec=infinity
Restart=on-failure
RestartSec=3

[Install]
WantedBy=multi-user.target
UNIT
  fi
  {
    echo "[Unit]"
    echo "Description=Kelvara exam server ($app)"
    [ -z "$db_unit" ] || echo "Wants=$db_unit"
    echo "After=network.target${db_unit:+ $db_unit}"
    echo "# Try again for as long as it takes, e.g. while the database is down."
    echo "StartLimitIntervalSec=0"
    cat <<UNIT

[Service]
Type=exec
User=$(stat -c %U "$app")
WorkingDirectory=$app
ExecStart=$app/kelvara
StandardOutput=journal
StandardError=journal
# The self-update starts the new executable as a child and ends this one with
# status 0. The whole control group is then stopped, that child included, and
# Restart=always starts the service again from ExecStart, where the new file
# now stands.
KillMode=control-group
Restart=always
RestartSec=3

[Install]
WantedBy=multi-user.target
UNIT
  } > "$dir/kelvara.service"
}

if [ "${1:-}" = --write ]; then
  [ $# -eq 2 ] || { echo "usage: $0 [--write DIR]" >&2; exit 2; }
  write_units "$2"
  exit 0
fi
[ $# -eq 0 ] || { echo "usage: $0 [--write DIR]" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "install-service.sh: run it as root (sudo scripts/install-service.sh)" >&2; exit 1; }
[ -d /run/systemd/system ] || { echo "install-service.sh: this machine does not run systemd" >&2; exit 1; }

owner="$(stat -c %U "$root")"
as_owner() { if [ "$owner" = root ]; then "$@"; else runuser -u "$owner" -- "$@"; fi; }

as_owner scripts/run.sh --prepare
# From here on systemd runs the database and the server.
systemctl stop kelvara.service kelvara-db.service 2>/dev/null || true
if uses_local_cluster "$root"; then as_owner scripts/pg.sh stop "$root/var/pg"; fi
port="$(env_file_value "$app/.env" APP_PORT)"; port="${port:-8080}"
if port_in_use "$port"; then
  echo "install-service.sh: port $port is in use (a server started by scripts/run.sh? Ctrl-C stops it); nothing was started" >&2
  exit 1
fi

write_units /etc/systemd/system
systemctl daemon-reload
units=(kelvara.service)
if uses_local_cluster "$root"; then units=(kelvara-db.service kelvara.service); fi
systemctl enable --now "${units[@]}"
for _ in $(seq 1 120); do port_in_use "$port" && break; sleep 1; done
if port_in_use "$port"; then
  echo "Kelvara runs as kelvara.service on port $port and starts at boot; its output: journalctl -u kelvara"
else
  echo "kelvara.service is not answering on port $port yet; see journalctl -u kelvara" >&2
  exit 1
fi
