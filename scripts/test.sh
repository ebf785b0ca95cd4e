#!/usr/bin/env bash
# Every test: installs what is missing, builds once (with AddressSanitizer and
# UBSan), starts a throwaway PostgreSQL, runs the unit, API and browser tests,
# and stops everything it started.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

KELVARA_TEST_DEPS=1 scripts/deps.sh
scripts/build.sh test

tmp="$(mktemp -d /tmp/kelvara-test.XXXXXX)"
chmod 755 "$tmp"
pgdata="$tmp/pg"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
cleanup() {
  scripts/pg.sh stop "$pgdata" || true
  rm -rf "$tmp"
}
trap cleanup EXIT

PG_EXTRA_OPTS="-c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=1000" \
  scripts/pg.sh start "$pgdata" "$port"
export TEST_PG_HOST=127.0.0.1 TEST_PG_PORT="$port" TEST_PG_USER=postgres
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1"

status=0
ctest --test-dir build/test -j "${KELVARA_TEST_JOBS:-$(nproc)}" --output-on-failure || status=1

if [ -x tests/e2e/run.sh ]; then
  tests/e2e/run.sh "$root/build/test/kelvara" || status=1
fi
exit $status
