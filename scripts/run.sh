#!/usr/bin/env bash
# Builds and runs the server in the foreground. When no database is
# configured (no var/app/.env and no DB_HOST in the environment) it creates a
# local PostgreSQL cluster under var/ and writes var/app/.env for it.
#   scripts/run.sh             builds, prepares and runs the server
#   scripts/run.sh --prepare   everything but running the server
#   KELVARA_PG_PORT  first port tried for that cluster (default 55432)
#   KELVARA_JOBS     parallel compile jobs (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
. scripts/common.sh
case "${1:-}" in
  "") prepare_only=0 ;;
  --prepare) prepare_only=1 ;;
  *) echo "usage: $0 [--prepare]" >&2; exit 2 ;;
esac

scripts/deps.sh
scripts/build.sh release

app="$root/var/app"
mkdir -p "$app"

# var/app/kelvara gets the local build only while it is still the build this
# script put there (its checksum is kept in var/app/installed.sha256) and the
# local build is newer. An executable that replaced it, as the self-update
# does, stays.
build="$root/build/release/kelvara"
record="$app/installed.sha256"
checksum() { sha256sum "$1" | cut -d' ' -f1; }
install_build() {
  local staged
  staged="$(mktemp "$app/.kelvara-install.XXXXXX")"
  install -m 755 "$build" "$staged" && mv -f "$staged" "$app/kelvara" || { rm -f "$staged"; return 1; }
  (cd "$app" && sha256sum kelvara > installed.sha256)
}
if [ ! -e "$app/kelvara" ]; then
  install_build
else
  current="$(checksum "$app/kelvara")"
  recorded="$(cut -d' ' -f1 "$record" 2>/dev/null || true)"
  if [ "$current" = "$(checksum "$build")" ]; then
    [ "$recorded" = "$current" ] || (cd "$app" && sha256sum kelvara > installed.sha256)
  elif [ -n "$recorded" ] && [ "$current" = "$recorded" ]; then
    if [ "$build" -nt "$record" ]; then install_build; fi
  elif [ -z "$recorded" ] && [ "$build" -nt "$app/kelvara" ]; then
    # Installed before checksums were kept: a build made since then.
    install_build
  else
    echo "Keeping var/app/kelvara: it replaced the build run.sh installed (a self-update); remove it to run the local build."
  fi
fi

# A setting from the environment, else from var/app/.env (as the server reads them).
setting() {
  local v="${!1:-}"
  [ -n "$v" ] || v="$(env_file_value "$app/.env" "$1")"
  printf '%s' "$v"
}
free_port_from() {
  local p="$1"
  while port_in_use "$p"; do
    p=$((p + 1))
    [ "$p" -le 65535 ] || { echo "run.sh: no free port from $1 on" >&2; exit 1; }
  done
  echo "$p"
}
cluster_running() { [ -f "$1/postmaster.pid" ] && kill -0 "$(head -n 1 "$1/postmaster.pid")" 2>/dev/null; }
# Starts the local cluster on the first port from $1 that it can bind, and
# prints that port. A port can be held with no one listening (the local end
# of an outgoing connection), which free_port_from cannot see.
start_cluster_from() {
  local p="$1" out tries=0
  while :; do
    p="$(free_port_from "$p")"
    if out="$(scripts/pg.sh start "$pgdata" "$p" 2>&1)"; then echo "$p"; return 0; fi
    if ! grep -qF "already running on port $p?" <<<"$out" || [ "$tries" -ge 20 ]; then
      printf '%s\n' "$out" >&2
      return 1
    fi
    tries=$((tries + 1)) p=$((p + 1))
  done
}

pgdata="$root/var/pg"
if [ ! -f "$app/.env" ] && [ -z "${DB_HOST:-}" ]; then
  # The postgres user runs the cluster as root, so where it cannot enter the
  # checkout (a clone under /root) the cluster lives in its home and var/pg
  # points there.
  if [ ! -e "$pgdata" ] && [ "$(id -u)" -eq 0 ] && ! su postgres -s /bin/sh -c "test -x '$root/var'" 2>/dev/null; then
    real="/var/lib/postgresql/kelvara-$(printf '%s' "$root" | md5sum | cut -c1-12)"
    mkdir -p "$real"
    ln -s "$real" "$pgdata"
  fi
  if cluster_running "$pgdata"; then
    pgport="$(sed -n 4p "$pgdata/postmaster.pid")"
  else
    pgport="$(start_cluster_from "${KELVARA_PG_PORT:-55432}")"
  fi
  psql -h 127.0.0.1 -p "$pgport" -U postgres -tAc "SELECT 1 FROM pg_database WHERE datname='kelvara'" | grep -q 1 \
    || psql -h 127.0.0.1 -p "$pgport" -U postgres -c "CREATE DATABASE kelvara" >/dev/null
  secret="$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  adminpw="$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 16)"
  (umask 077; cat > "$app/.env") <<ENV
APP_PORT=8080
DB_HOST=127.0.0.1
DB_PORT=$pgport
DB_USER=postgres
DB_PASSWORD=local
DB_NAME=kelvara
DB_TIMEZONE=Asia/Jakarta
JWT_SECRET=$secret
ADMIN_EMAIL=admin@kelvara.local
ADMIN_PASSWORD=$adminpw
ENV
  echo "Local database created under var/pg (port $pgport); settings written to var/app/.env."
elif uses_local_cluster "$root"; then
  # The local cluster from an earlier run; its port moves when another program took it.
  pgport="$(sed -n 's/^DB_PORT=//p' "$app/.env")"
  if ! cluster_running "$pgdata"; then
    old="$pgport"
    pgport="$(start_cluster_from "$pgport")"
    if [ "$pgport" != "$old" ]; then
      sed -i "s/^DB_PORT=.*/DB_PORT=$pgport/" "$app/.env"
      echo "Port $old is taken; the local database now uses port $pgport (written to var/app/.env)."
    fi
  fi
fi

# Where to log in, before the server's own banner.
port="$(setting APP_PORT)"; port="${port:-8080}"
host="$(hostname -I 2>/dev/null | tr ' ' '\n' | grep -E '^[0-9]+(\.[0-9]+){3}$' | grep -vE '^(127|169\.254)\.' | head -n 1 || true)"
host="${host:-localhost}"
email="$(setting ADMIN_EMAIL)"
echo
echo "Staff login:   http://$host:$port/admin/login"
echo "Student login: http://$host:$port/peserta/login"
if [ -n "${ADMIN_PASSWORD:-}" ]; then where=" (password: ADMIN_PASSWORD in the environment)"
elif [ -n "$(setting ADMIN_PASSWORD)" ]; then where=" (password: ADMIN_PASSWORD in var/app/.env)"
else where=""; fi
[ -z "$email" ] || echo "First admin:   $email$where"

[ "$prepare_only" = 0 ] || exit 0
cd "$app"
exec ./kelvara
