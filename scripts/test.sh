#!/usr/bin/env bash
# Every test: installs what is missing, builds once (with AddressSanitizer and
# UBSan), starts a throwaway PostgreSQL, runs the unit, API and browser tests,
# and stops everything it started. Prints the time of each stage as it ends
# and all of them at the end.
#   scripts/test.sh                        every test
#   scripts/test.sh ctest ARGUMENTS...     only the ctest programs ARGUMENTS pick
#                                          (for example: ctest -R api_exam_test)
#   scripts/test.sh e2e FILE...            only these browser test files
#                                          (for example: e2e tests/e2e/tests/exam.test.mjs)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
. scripts/common.sh
only="${1:-}" ctest_args=() e2e_files=()
case "$only" in
  "") ;;
  ctest) shift; ctest_args=("$@") ;;
  e2e) shift; [ $# -gt 0 ] || { echo "usage: $0 e2e FILE..." >&2; exit 2; }
       e2e_files=(); for f in "$@"; do e2e_files+=("$(realpath "$f")"); done ;;
  *) echo "usage: $0 [ctest ARGUMENTS... | e2e FILE...]" >&2; exit 2 ;;
esac

export KELVARA_TEST_DEPS=1
export KELVARA_STAGE_LOG
KELVARA_STAGE_LOG="$(mktemp /tmp/kelvara-stages.XXXXXX)"
begin=$SECONDS
stages() {
  local name s
  echo "test.sh: time per stage (on $(nproc) cores):"
  while IFS=$'\t' read -r name s; do stage_line "  " "$name" "$s"; done < "$KELVARA_STAGE_LOG"
  stage_line "  " "all" $((SECONDS - begin))
}
tmp="" closing=""
cleanup() {
  if [ -n "$tmp" ]; then
    scripts/pg.sh stop "$tmp/pg" || true
    rm -rf "$tmp"
  fi
  stages
  rm -f "$KELVARA_STAGE_LOG"
  # The runners' closing lines again, last.
  [ -z "$closing" ] || printf '%s\n' "$closing"
}
trap cleanup EXIT

start=$SECONDS
scripts/deps.sh packages
stage_time "packages" "$start"
node_check

start=$SECONDS
scripts/build.sh test
stage_time "build (web application beside C++)" "$start"

tmp="$(mktemp -d /tmp/kelvara-test.XXXXXX)"
chmod 755 "$tmp"
pgdata="$tmp/pg"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
PG_EXTRA_OPTS="-c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=1000" \
  scripts/pg.sh start "$pgdata" "$port"
export TEST_PG_HOST=127.0.0.1 TEST_PG_PORT="$port" TEST_PG_USER=postgres
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1"

status=0
if [ "$only" != e2e ]; then
  start=$SECONDS
  ctest --test-dir build/test -j "${KELVARA_TEST_JOBS:-$(nproc)}" --output-on-failure "${ctest_args[@]}" 2>&1 \
    | tee "$tmp/ctest.log" || status=1
  stage_time "ctest (unit and API tests)" "$start"
  closing="$(grep -E '^[0-9]+% tests passed' "$tmp/ctest.log" || true)"
fi

if [ "$only" != ctest ] && [ -x tests/e2e/run.sh ]; then
  start=$SECONDS
  tests/e2e/run.sh "$root/build/test/kelvara" "${e2e_files[@]}" 2>&1 | tee "$tmp/e2e.log" || status=1
  stage_time "browser tests" "$start"
  closing="$closing${closing:+$'\n'}$(grep -E '^e2e: [0-9]+ passed' "$tmp/e2e.log" || echo 'e2e: no closing line')"
fi
exit $status
