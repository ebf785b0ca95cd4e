#!/usr/bin/env bash
# A PostgreSQL 15 cluster of the project's own.
#   scripts/pg.sh start DATADIR PORT   initialises when needed, starts on 127.0.0.1:PORT
#   scripts/pg.sh stop DATADIR
# initdb refuses root, so as root the cluster belongs to the postgres user.
set -euo pipefail
BIN=/usr/lib/postgresql/15/bin
[ $# -ge 2 ] || { echo "usage: $0 start|stop DATADIR [PORT]" >&2; exit 2; }
cmd="$1"
# The postgres user gets the real path: a link may sit in a folder it cannot enter.
data="$(realpath -m "$2")"
as_owner() {
  # From /: the postgres user may not enter the caller's folder.
  if [ "$(id -u)" -eq 0 ]; then su postgres -s /bin/bash -c "cd / && $*"; else bash -c "$*"; fi
}
case "$cmd" in
  start)
    port="$3"
    mkdir -p "$data"
    if [ "$(id -u)" -eq 0 ]; then chown postgres:postgres "$data"; chmod 700 "$data"; fi
    if [ ! -f "$data/PG_VERSION" ]; then
      as_owner "$BIN/initdb -D '$data' -A trust -U postgres -E UTF8 --locale=C.UTF-8" >"$data.initdb.log" 2>&1 \
        || { cat "$data.initdb.log" >&2; exit 1; }
    fi
    if as_owner "$BIN/pg_ctl -D '$data' status" >/dev/null 2>&1; then exit 0; fi
    if ! out="$(as_owner "$BIN/pg_ctl -D '$data' -w -t 60 -l '$data/server.log' \
      -o \"-p $port -h 127.0.0.1 -k '$data' ${PG_EXTRA_OPTS:-}\" start" 2>&1)"; then
      echo "PostgreSQL did not start on 127.0.0.1:$port." >&2
      if [ -s "$data/server.log" ]; then
        echo "Last lines of its log, $data/server.log:" >&2
        tail -n 15 "$data/server.log" | sed 's/^/  /' >&2
      else
        printf '%s\n' "$out" | sed 's/^/  /' >&2
      fi
      exit 1
    fi
    ;;
  stop)
    [ -f "$data/postmaster.pid" ] && as_owner "$BIN/pg_ctl -D '$data' -m fast -w stop" >/dev/null || true
    ;;
  *) echo "usage: $0 start|stop DATADIR [PORT]" >&2; exit 2 ;;
esac
