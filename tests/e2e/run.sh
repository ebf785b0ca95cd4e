#!/usr/bin/env bash
# Browser tests of the web application against the real server.
#   tests/e2e/run.sh PATH-TO-KELVARA [TEST-FILE...]
# (all of tests/*.test.mjs without test files).
# Needs TEST_PG_HOST, TEST_PG_PORT and TEST_PG_USER (a superuser reachable
# without password). Creates a database of its own, starts the server on a
# free port, seeds it, runs the tests and removes everything it made.
set -euo pipefail

if [ $# -lt 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 PATH-TO-KELVARA [TEST-FILE...]" >&2
  exit 2
fi
: "${TEST_PG_HOST:?TEST_PG_HOST is not set}"
: "${TEST_PG_PORT:?TEST_PG_PORT is not set}"
: "${TEST_PG_USER:?TEST_PG_USER is not set}"

bin="$(realpath "$1")"
shift
tests=()
for t in "$@"; do tests+=("$(realpath "$t")"); done
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
[ ${#tests[@]} -gt 0 ] || tests=(tests/*.test.mjs)

if [ ! -d node_modules/playwright-core ] || ! cmp -s package-lock.json node_modules/.lock-stamp; then
  npm ci --no-audit --no-fund --silent
  cp package-lock.json node_modules/.lock-stamp
fi

db="kelvara_e2e_$$_${RANDOM}"
base="$(mktemp -d /tmp/kelvara-e2e.XXXXXX)"
pg=(-h "$TEST_PG_HOST" -p "$TEST_PG_PORT" -U "$TEST_PG_USER")

cleanup() {
  node server.mjs stop "$base" 2>/dev/null || true
  dropdb "${pg[@]}" --if-exists --force "$db" >/dev/null 2>&1 || true
  rm -rf "$base"
}
trap cleanup EXIT

createdb "${pg[@]}" "$db"

# The executable in a base directory of its own, so storage/ and .env are ours.
ln "$bin" "$base/kelvara" 2>/dev/null || cp "$bin" "$base/kelvara"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"

export E2E_ADMIN_EMAIL="admin@e2e.local"
export E2E_ADMIN_PASSWORD="E2e-Admin-pass-1"
# Kiosk configuration key and IV, longer than the 32 and 16 characters used.
export E2E_KIOSK_KEY="$(python3 -c 'import secrets; print(secrets.token_urlsafe(30))')"
export E2E_KIOSK_IV="$(python3 -c 'import secrets; print(secrets.token_urlsafe(15))')"

# The server runs through server.mjs, which keeps its settings so that a
# test can restart it on the same port and database.
export E2E_SERVER_DIR="$base"
if ! node server.mjs start "$base" APP_PORT="$port" APP_HOST="" \
    DB_HOST="$TEST_PG_HOST" DB_PORT="$TEST_PG_PORT" DB_USER="$TEST_PG_USER" DB_PASSWORD="unused" \
    DB_NAME="$db" DB_TIMEZONE="Asia/Jakarta" \
    JWT_SECRET="e2e-$(python3 -c 'import secrets; print(secrets.token_hex(16))')" \
    ADMIN_EMAIL="$E2E_ADMIN_EMAIL" ADMIN_PASSWORD="$E2E_ADMIN_PASSWORD" \
    VOSTREL_CONFIG_KEY="$E2E_KIOSK_KEY" VOSTREL_CONFIG_IV="$E2E_KIOSK_IV"; then
  tail -n 40 "$base/server.out" "$base/server.err" >&2 || true
  exit 1
fi

export E2E_BASE_URL="http://127.0.0.1:$port"
# The AI service stand-in of the same build, which tests start when they need it.
export E2E_AI_STANDIN="$(dirname "$bin")/tests/ai_standin"
export E2E_PG_HOST="$TEST_PG_HOST" E2E_PG_PORT="$TEST_PG_PORT" E2E_PG_USER="$TEST_PG_USER" E2E_PG_DB="$db"
mkdir -p output

status=0
node seed.mjs || status=1
if [ "$status" = 0 ]; then
  node --test --test-concurrency=1 "${tests[@]}" || status=1
fi
if [ "$status" != 0 ]; then
  echo "e2e: server output (last lines):" >&2
  tail -n 40 "$base/server.out" "$base/server.err" >&2 || true
fi
exit $status
