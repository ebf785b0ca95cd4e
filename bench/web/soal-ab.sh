#!/usr/bin/env bash
# The question editor's start, two builds side by side, by hand:
#   bench/web/soal-ab.sh PATH-TO-KELVARA-A PATH-TO-KELVARA-B
# Both servers share one database and media folder; one browser opens the
# editor of the same matching question on each in turn (A B, then B A, and
# so on), so that both meet the same load of a shared machine. Settings:
# AB_ROUNDS (default 10). Needs TEST_PG_HOST, TEST_PG_PORT, TEST_PG_USER.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
a="$(realpath "${1:?usage: $0 KELVARA-A KELVARA-B}")"
b="$(realpath "${2:?usage: $0 KELVARA-A KELVARA-B}")"
. "$root/bench/lib/browser.sh"
browser_bench_ready "$root"

e2e="$root/tests/e2e"
db="kelvara_benchab_$$_${RANDOM}"
dirA="$(mktemp -d /tmp/kelvara-benchab-a.XXXXXX)"
dirB="$(mktemp -d /tmp/kelvara-benchab-b.XXXXXX)"
pg=(-h "$TEST_PG_HOST" -p "$TEST_PG_PORT" -U "$TEST_PG_USER")
cleanup() {
  node "$e2e/server.mjs" stop "$dirA" 2>/dev/null || true
  node "$e2e/server.mjs" stop "$dirB" 2>/dev/null || true
  dropdb "${pg[@]}" --if-exists --force "$db" >/dev/null 2>&1 || true
  rm -rf "$dirA" "$dirB"
}
trap cleanup EXIT
createdb "${pg[@]}" "$db"
ln "$a" "$dirA/kelvara" 2>/dev/null || cp "$a" "$dirA/kelvara"
ln "$b" "$dirB/kelvara" 2>/dev/null || cp "$b" "$dirB/kelvara"
mkdir -p "$dirA/storage"
ln -s "$dirA/storage" "$dirB/storage"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
secret="bench-$(python3 -c 'import secrets; print(secrets.token_hex(16))')"
export E2E_ADMIN_EMAIL="admin@bench.local" E2E_ADMIN_PASSWORD="Bench-Admin-pass-1" E2E_SERVER_DIR="$dirA"
ports=()
for dir in "$dirA" "$dirB"; do
  port="$(free_port)"
  ports+=("$port")
  node "$e2e/server.mjs" start "$dir" APP_PORT="$port" APP_HOST="" \
    DB_HOST="$TEST_PG_HOST" DB_PORT="$TEST_PG_PORT" DB_USER="$TEST_PG_USER" DB_PASSWORD="unused" \
    DB_NAME="$db" DB_TIMEZONE="Asia/Jakarta" JWT_SECRET="$secret" \
    ADMIN_EMAIL="$E2E_ADMIN_EMAIL" ADMIN_PASSWORD="$E2E_ADMIN_PASSWORD"
done

export E2E_BASE_URL="http://127.0.0.1:${ports[0]}" AB_BASE_URL_B="http://127.0.0.1:${ports[1]}"
export E2E_PG_HOST="$TEST_PG_HOST" E2E_PG_PORT="$TEST_PG_PORT" E2E_PG_USER="$TEST_PG_USER" E2E_PG_DB="$db"
node "$root/bench/web/soal-ab.mjs"
