#!/usr/bin/env bash
# Builds and runs the server in the foreground. When no database is
# configured (no var/app/.env and no DB_HOST in the environment) it creates a
# local PostgreSQL cluster under var/ and writes var/app/.env for it.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

scripts/deps.sh
scripts/build.sh release

app="$root/var/app"
mkdir -p "$app"
install -m 755 build/release/kelvara "$app/kelvara"

if [ ! -f "$app/.env" ] && [ -z "${DB_HOST:-}" ]; then
  pgdata="$root/var/pg"
  pgport="${KELVARA_PG_PORT:-55432}"
  scripts/pg.sh start "$pgdata" "$pgport"
  psql -h 127.0.0.1 -p "$pgport" -U postgres -tAc "SELECT 1 FROM pg_database WHERE datname='kelvara'" | grep -q 1 \
    || psql -h 127.0.0.1 -p "$pgport" -U postgres -c "CREATE DATABASE kelvara" >/dev/null
  secret="$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  adminpw="$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 16)"
  umask 077
  cat > "$app/.env" <<ENV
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
  echo
  echo "Local database created under var/pg; settings written to var/app/.env."
  echo "First staff login: admin@kelvara.local, password in var/app/.env (ADMIN_PASSWORD)."
  echo
elif [ -f "$app/.env" ] && grep -q '^DB_HOST=127.0.0.1$' "$app/.env" && [ -d "$root/var/pg" ]; then
  # The local cluster from an earlier run.
  pgport="$(sed -n 's/^DB_PORT=//p' "$app/.env")"
  scripts/pg.sh start "$root/var/pg" "$pgport"
fi

cd "$app"
exec ./kelvara
