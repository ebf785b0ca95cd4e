#!/usr/bin/env bash
# Word import benchmark, run by hand (never by the tests). Builds a Release
# server and the document generator, writes a document of 300 questions (100
# pictures of 1200 × 800, 200 formulas) and its tenth (30, 10, 20), starts a
# throwaway PostgreSQL cluster, and imports each document RUNS times into a
# fresh server: one line per import with the wall time of the request and
# the server's resident memory before it and at its peak. Ends with the
# medians and the ratio of the whole document's time to the tenth's.
#
#   bench/docx/run.sh [--runs 3] [--build-dir DIR] [--no-build] [--pg-port 55491] [--app-port 18091]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
RUNS=3 BUILD="$ROOT/build-bench" BUILD_IT=1 PG_PORT=55491 APP_PORT=18091
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS=$2; shift 2 ;;
    --build-dir) BUILD=$2; shift 2 ;;
    --no-build) BUILD_IT=0; shift ;;
    --pg-port) PG_PORT=$2; shift 2 ;;
    --app-port) APP_PORT=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

WORK=$(mktemp -d /tmp/kelvara-bench-docx.XXXXXX)
chmod 755 "$WORK"
mkdir -p "$WORK/db"
[ "$(id -u)" -eq 0 ] && chown postgres:postgres "$WORK/db"
PGDATA="$WORK/db/pg"
DB=kelvara_bench
SERVER_PID=""

stop_server() {
  if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  SERVER_PID=""
}
cleanup() {
  stop_server
  [ -d "$PGDATA" ] && "$ROOT/scripts/pg.sh" stop "$PGDATA" || true
  echo "work directory (documents, logs): $WORK"
}
trap cleanup EXIT

if [ "$BUILD_IT" = 1 ]; then
  echo "== build (Release) in $BUILD"
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DKELVARA_BENCH=ON -DKELVARA_TESTS=OFF >/dev/null
  timeout 3600 cmake --build "$BUILD" -j "${KELVARA_JOBS:-$(nproc)}" --target kelvara docx_bench_make >/dev/null
fi

echo "== documents"
"$BUILD/bench/docx/docx_bench_make" 300 100 200 "$WORK/full.docx"
"$BUILD/bench/docx/docx_bench_make" 30 10 20 "$WORK/tenth.docx"

echo "== database on 127.0.0.1:$PG_PORT"
"$ROOT/scripts/pg.sh" start "$PGDATA" "$PG_PORT"
psql -X -q -h 127.0.0.1 -p "$PG_PORT" -U postgres -d postgres -c "CREATE DATABASE $DB"

ADMIN_PASSWORD="$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
start_server() {
  rm -rf "$WORK/server"
  mkdir -p "$WORK/server"
  # The readiness line is looked for in server.out: never in the last run's.
  : >"$WORK/server.out"
  cp "$BUILD/kelvara" "$WORK/server/kelvara"
  (
    cd "$WORK/server"
    exec env DB_HOST=127.0.0.1 DB_PORT="$PG_PORT" DB_USER=postgres DB_PASSWORD=trust-auth DB_NAME="$DB" \
      DB_TIMEZONE=Asia/Jakarta APP_PORT="$APP_PORT" APP_HOST=http://localhost \
      JWT_SECRET="$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')" \
      ADMIN_EMAIL=bench@localhost ADMIN_PASSWORD="$ADMIN_PASSWORD" \
      ./kelvara >"$WORK/server.out" 2>"$WORK/server.err"
  ) &
  SERVER_PID=$!
  for _ in $(seq 1 120); do
    grep -q "Server siap" "$WORK/server.out" 2>/dev/null && return 0
    kill -0 "$SERVER_PID" 2>/dev/null || { cat "$WORK/server.out" "$WORK/server.err" >&2; exit 1; }
    sleep 0.5
  done
  echo "server did not start" >&2
  exit 1
}
kib() { awk -v k="$1" '$1 == k":" {print $2}' "/proc/$SERVER_PID/status"; }

# One import into a fresh server and a fresh bank: "seconds rss_before_kib peak_kib inserted".
import_once() {
  start_server
  local base="http://127.0.0.1:$APP_PORT"
  local token bank
  token=$(curl -sf "$base/api/auth/admin/login" -H 'Content-Type: application/json' \
    -d "{\"email\":\"bench@localhost\",\"password\":\"$ADMIN_PASSWORD\"}" | sed -E 's/.*"token":"([^"]+)".*/\1/')
  bank=$(curl -sf "$base/api/admin/banksoal" -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    -d "{\"code\":\"B$RANDOM$RANDOM\",\"title\":\"Bench\"}" | sed -E 's/.*"id":([0-9]+).*/\1/')
  local before seconds peak inserted
  before=$(kib VmRSS)
  seconds=$(curl -s -o "$WORK/reply.json" -w '%{time_total}' -H "Authorization: Bearer $token" \
    -F "file=@$1" "$base/api/admin/bank/$bank/upload-docx")
  peak=$(kib VmHWM)
  inserted=$(sed -E 's/.*"total_inserted":([0-9]+).*/\1/' "$WORK/reply.json")
  stop_server
  echo "$seconds $before $peak $inserted"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

for doc in tenth full; do
  : >"$WORK/$doc.runs"
  size=$(stat -c %s "$WORK/$doc.docx")
  for i in $(seq 1 "$RUNS"); do
    read -r seconds before peak inserted < <(import_once "$WORK/$doc.docx")
    echo "$doc run $i: $seconds s, $inserted stored, RSS $((before / 1024)) MiB before, peak $((peak / 1024)) MiB, growth $(((peak - before) / 1024)) MiB (file $((size / 1024 / 1024)) MiB)"
    echo "$seconds $((peak - before))" >>"$WORK/$doc.runs"
  done
done

t_tenth=$(cut -d' ' -f1 "$WORK/tenth.runs" | median)
t_full=$(cut -d' ' -f1 "$WORK/full.runs" | median)
g_full=$(cut -d' ' -f2 "$WORK/full.runs" | median)
size=$(stat -c %s "$WORK/full.docx")
echo "== medians: tenth $t_tenth s, whole $t_full s, ratio $(awk -v a="$t_full" -v b="$t_tenth" 'BEGIN {printf "%.1f", a / b}') (target at most 12)"
echo "== whole document: peak RSS growth $((g_full / 1024)) MiB, limit 3 × $((size / 1024 / 1024)) MiB + 100 MiB = $((3 * size / 1024 / 1024 + 100)) MiB"
