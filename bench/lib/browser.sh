# What the browser benchmarks need around their scripts (source it).
#   browser_bench_ready ROOT   checks the test database settings (as the
#                              browser tests take them) and installs the
#                              browser tests' modules when they are missing
#   browser_bench_server ROOT DIR BIN DB SECRET
#                              puts BIN into DIR and starts it there
#                              (tests/e2e/server.mjs) on a free port, against
#                              database DB of the test PostgreSQL, with the
#                              admin of E2E_ADMIN_EMAIL and E2E_ADMIN_PASSWORD;
#                              the port is left in bench_port
#   browser_bench_db DB        exports the browser tests' database settings
#   browser_bench_cleanup ROOT DB DIR...
#                              stops the servers of the folders, drops the
#                              database and removes the folders
. "$(dirname "${BASH_SOURCE[0]}")/ports.sh"

browser_bench_ready() {
  : "${TEST_PG_HOST:?TEST_PG_HOST is not set}"
  : "${TEST_PG_PORT:?TEST_PG_PORT is not set}"
  : "${TEST_PG_USER:?TEST_PG_USER is not set}"
  if [ ! -d "$1/tests/e2e/node_modules/playwright-core" ]; then
    (cd "$1/tests/e2e" && npm ci --no-audit --no-fund --silent)
  fi
}

browser_bench_server() {
  local root="$1" dir="$2" bin="$3" db="$4" secret="$5"
  ln "$bin" "$dir/kelvara" 2>/dev/null || cp "$bin" "$dir/kelvara"
  bench_port="$(free_port)"
  node "$root/tests/e2e/server.mjs" start "$dir" APP_PORT="$bench_port" APP_HOST="" \
    DB_HOST="$TEST_PG_HOST" DB_PORT="$TEST_PG_PORT" DB_USER="$TEST_PG_USER" DB_PASSWORD="unused" \
    DB_NAME="$db" DB_TIMEZONE="Asia/Jakarta" JWT_SECRET="$secret" \
    ADMIN_EMAIL="$E2E_ADMIN_EMAIL" ADMIN_PASSWORD="$E2E_ADMIN_PASSWORD"
}

browser_bench_db() {
  export E2E_PG_HOST="$TEST_PG_HOST" E2E_PG_PORT="$TEST_PG_PORT" E2E_PG_USER="$TEST_PG_USER" E2E_PG_DB="$1"
}

browser_bench_cleanup() {
  local root="$1" db="$2" dir
  shift 2
  for dir in "$@"; do node "$root/tests/e2e/server.mjs" stop "$dir" 2>/dev/null || true; done
  dropdb -h "$TEST_PG_HOST" -p "$TEST_PG_PORT" -U "$TEST_PG_USER" --if-exists --force "$db" >/dev/null 2>&1 || true
  rm -rf "$@"
}
