#!/usr/bin/env bash
# Browser tests of the web application against the real server.
#   tests/e2e/run.sh PATH-TO-KELVARA [TEST-FILE...]
# (all of tests/*.test.mjs without test files).
# Needs TEST_PG_HOST, TEST_PG_PORT and TEST_PG_USER (a superuser reachable
# without password).
#
# The files run in E2E_WORKERS parallel workers (default: the cores, at least
# 2 and at most 4). Each worker has a database, a base directory, a port and a
# server of its own, seeded as seed.mjs says, and runs one file at a time,
# the next one free from a common queue (longest files first). A file's
# output is shown when it ends; the last line counts every file's tests.
# run.sh removes everything it made.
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
. "$here/../../scripts/common.sh"
cd "$here"
[ ${#tests[@]} -gt 0 ] || tests=("$here"/tests/*.test.mjs)

node_check
if [ ! -d node_modules/playwright-core ] || ! cmp -s package-lock.json node_modules/.lock-stamp; then
  npm ci --no-audit --no-fund --silent
  cp package-lock.json node_modules/.lock-stamp
fi
# The page modules that tests read straight from frontend/src run here as on
# Node.js 18, whose global Web Crypto is missing (lib/browser-globals.mjs gives
# them the browser's): a newer Node leaves its own out.
node_flags=()
if node --no-experimental-global-webcrypto -e '' 2>/dev/null; then
  node_flags+=(--no-experimental-global-webcrypto)
fi

nproc_="$(nproc)"
workers="${E2E_WORKERS:-$(( nproc_ < 2 ? 2 : (nproc_ > 4 ? 4 : nproc_) ))}"
[ "$workers" -le ${#tests[@]} ] || workers=${#tests[@]}

run_id="$$_${RANDOM}"
base="$(mktemp -d /tmp/kelvara-e2e.XXXXXX)"
pg=(-h "$TEST_PG_HOST" -p "$TEST_PG_PORT" -U "$TEST_PG_USER")
db_of() { echo "kelvara_e2e_${run_id}_$1"; }

cleanup() {
  local w
  for w in $(seq 1 "$workers"); do
    [ -d "$base/w$w" ] && node server.mjs stop "$base/w$w" 2>/dev/null || true
    dropdb "${pg[@]}" --if-exists --force "$(db_of "$w")" >/dev/null 2>&1 || true
  done
  rm -rf "$base"
}
trap cleanup EXIT

export E2E_ADMIN_EMAIL="admin@e2e.local"
export E2E_ADMIN_PASSWORD="E2e-Admin-pass-1"
# Kiosk configuration key and IV, longer than the 32 and 16 characters used.
export E2E_KIOSK_KEY="$(python3 -c 'import secrets; print(secrets.token_urlsafe(30))')"
export E2E_KIOSK_IV="$(python3 -c 'import secrets; print(secrets.token_urlsafe(15))')"
jwt="e2e-$(python3 -c 'import secrets; print(secrets.token_hex(16))')"
# The AI service stand-in of the same build, which tests start when they need it.
export E2E_AI_STANDIN="$(dirname "$bin")/tests/ai_standin"
export E2E_PG_HOST="$TEST_PG_HOST" E2E_PG_PORT="$TEST_PG_PORT" E2E_PG_USER="$TEST_PG_USER"
mkdir -p output
# One free port for each worker, all held at once so that they differ.
read -r -a ports <<<"$(python3 -c '
import socket, sys
ss = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in ss: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in ss))' "$workers")"

# The environment of worker W's tests and of its server's restarts.
worker_env() {
  export E2E_SERVER_DIR="$base/w$1" E2E_BASE_URL="http://127.0.0.1:${ports[$1 - 1]}" E2E_PG_DB="$(db_of "$1")"
}

# Worker W's database, base directory and server, seeded. The server runs
# through server.mjs, which keeps its settings so that a test can restart it
# on the same port and database.
setup_worker() {
  local w="$1" dir="$base/w$1"
  worker_env "$w"
  mkdir -p "$dir"
  createdb "${pg[@]}" "$E2E_PG_DB"
  # The executable in a base directory of its own, so storage/ and .env are ours.
  ln "$bin" "$dir/kelvara" 2>/dev/null || cp "$bin" "$dir/kelvara"
  if ! node server.mjs start "$dir" APP_PORT="${ports[$w - 1]}" APP_HOST="" \
      DB_HOST="$TEST_PG_HOST" DB_PORT="$TEST_PG_PORT" DB_USER="$TEST_PG_USER" DB_PASSWORD="unused" \
      DB_NAME="$E2E_PG_DB" DB_TIMEZONE="Asia/Jakarta" JWT_SECRET="$jwt" \
      ADMIN_EMAIL="$E2E_ADMIN_EMAIL" ADMIN_PASSWORD="$E2E_ADMIN_PASSWORD" \
      VOSTREL_CONFIG_KEY="$E2E_KIOSK_KEY" VOSTREL_CONFIG_IV="$E2E_KIOSK_IV"; then
    tail -n 40 "$dir/server.out" "$dir/server.err" >&2 || true
    return 1
  fi
  node seed.mjs
}

# The queue: longest files first (by size, which follows their running time
# closely enough), so that no long file starts last.
queue="$base/queue"
for t in "${tests[@]}"; do printf '%s\t%s\n' "$(wc -c <"$t")" "$t"; done | sort -rn | cut -f2 >"$queue"
next_test() {
  (
    flock 9
    local t
    t="$(head -n 1 "$queue")"
    [ -n "$t" ] && sed -i 1d "$queue"
    printf '%s' "$t"
  ) 9>"$queue.lock"
}

# Runs files from the queue until it is empty; each file's output and result
# ("SECONDS STATUS FILE") go to results/.
run_worker() {
  local w="$1" t n=0 start status out
  worker_env "$w"
  while t="$(next_test)" && [ -n "$t" ]; do
    n=$((n + 1))
    out="$base/results/w$w-$n"
    start=$SECONDS status=0
    node "${node_flags[@]}" --test --test-concurrency=1 --test-reporter=tap "$t" >"$out.tap" 2>&1 || status=$?
    printf '%s %s %s\n' "$((SECONDS - start))" "$status" "$t" >"$out.result"
    (
      flock 9
      echo "# e2e: ${t#"$here"/} (worker $w, $((SECONDS - start)) s)"
      cat "$out.tap"
      if [ "$status" != 0 ]; then
        echo "e2e: server output of worker $w (last lines):"
        tail -n 40 "$base/w$w/server.out" "$base/w$w/server.err" || true
      fi
    ) 9>"$base/print.lock"
  done
}

mkdir -p "$base/results"
start=$SECONDS
pids=()
for w in $(seq 1 "$workers"); do
  ( setup_worker "$w" >"$base/setup-w$w.log" 2>&1 ) &
  pids+=($!)
done
setup_ok=1
for w in $(seq 1 "$workers"); do
  if ! wait "${pids[$w - 1]}"; then
    setup_ok=0
    echo "e2e: worker $w did not start:" >&2
    cat "$base/setup-w$w.log" >&2
  fi
done
[ "$setup_ok" = 1 ] || exit 1
echo "e2e: ${#tests[@]} files in $workers workers, each with its own server and database (ready in $((SECONDS - start)) s)"

pids=()
for w in $(seq 1 "$workers"); do
  run_worker "$w" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || true; done

# Every file's tests, counted from the runner's closing lines.
count() { sed -n "s/^# $1 \([0-9]*\)$/\1/p" "$2" | tail -n 1; }
status=0 files=0 failed_files=()
pass=0 fail=0 skip=0
for r in "$base"/results/*.result; do
  [ -e "$r" ] || continue
  read -r secs st file <"$r"
  files=$((files + 1))
  tap="${r%.result}.tap"
  p="$(count pass "$tap")" f="$(count fail "$tap")" c="$(count cancelled "$tap")"
  s="$(count skipped "$tap")" d="$(count todo "$tap")"
  pass=$((pass + ${p:-0})) fail=$((fail + ${f:-0} + ${c:-0})) skip=$((skip + ${s:-0} + ${d:-0}))
  if [ "$st" != 0 ]; then
    status=1
    failed_files+=("${file#"$here"/}")
    # A file that failed without a closing line of its own counts as one failure.
    [ -n "$f" ] || fail=$((fail + 1))
  fi
done
if [ "$files" != ${#tests[@]} ]; then
  echo "e2e: only $files of ${#tests[@]} files ran" >&2
  status=1
fi
for f in "${failed_files[@]}"; do echo "e2e: failed: $f"; done
echo "e2e: $pass passed, $fail failed, $skip skipped"
exit $status
