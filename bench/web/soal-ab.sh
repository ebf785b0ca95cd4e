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

db="kelvara_benchab_$$_${RANDOM}"
dirA="$(mktemp -d /tmp/kelvara-benchab-a.XXXXXX)"
dirB="$(mktemp -d /tmp/kelvara-benchab-b.XXXXXX)"
trap 'browser_bench_cleanup "$root" "$db" "$dirA" "$dirB"' EXIT
createdb -h "$TEST_PG_HOST" -p "$TEST_PG_PORT" -U "$TEST_PG_USER" "$db"
mkdir -p "$dirA/storage"
ln -s "$dirA/storage" "$dirB/storage"
secret="bench-$(python3 -c 'import secrets; print(secrets.token_hex(16))')"
export E2E_ADMIN_EMAIL="admin@bench.local" E2E_ADMIN_PASSWORD="Bench-Admin-pass-1" E2E_SERVER_DIR="$dirA"
browser_bench_server "$root" "$dirA" "$a" "$db" "$secret"
export E2E_BASE_URL="http://127.0.0.1:$bench_port"
browser_bench_server "$root" "$dirB" "$b" "$db" "$secret"
export AB_BASE_URL_B="http://127.0.0.1:$bench_port"

browser_bench_db "$db"
node "$root/bench/web/soal-ab.mjs"
