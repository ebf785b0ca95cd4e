#!/usr/bin/env bash
# Runs one browser benchmark of bench/web against the real server, by hand:
#   bench/web/with-server.sh SCRIPT.mjs [PATH-TO-KELVARA]
# (default build/release/kelvara). Needs TEST_PG_HOST, TEST_PG_PORT and
# TEST_PG_USER like the browser tests; makes a database of its own, starts
# the server on a free port, runs the script with the browser tests' settings
# (E2E_BASE_URL, E2E_PG_*) and removes everything it made.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
script="$(realpath "${1:?usage: $0 SCRIPT.mjs [PATH-TO-KELVARA]}")"
bin="$(realpath "${2:-$root/build/release/kelvara}")"
[ -x "$bin" ] || { echo "no server executable at $bin" >&2; exit 2; }
. "$root/bench/lib/browser.sh"
browser_bench_ready "$root"

db="kelvara_benchweb_$$_${RANDOM}"
base="$(mktemp -d /tmp/kelvara-benchweb.XXXXXX)"
trap 'browser_bench_cleanup "$root" "$db" "$base"' EXIT
createdb -h "$TEST_PG_HOST" -p "$TEST_PG_PORT" -U "$TEST_PG_USER" "$db"

export E2E_ADMIN_EMAIL="admin@bench.local" E2E_ADMIN_PASSWORD="Bench-Admin-pass-1" E2E_SERVER_DIR="$base"
browser_bench_server "$root" "$base" "$bin" "$db" "bench-$(python3 -c 'import secrets; print(secrets.token_hex(16))')"

export E2E_BASE_URL="http://127.0.0.1:$bench_port"
browser_bench_db "$db"
node "$script"
