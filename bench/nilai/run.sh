#!/usr/bin/env bash
# Extra scores, workbooks and item statistics benchmark, run by hand (never
# by the tests). Builds a Release server, starts a throwaway PostgreSQL
# cluster and the server, seeds a school with two banks of 60 questions, each
# with one exam: --attempts completed attempts on the first, a tenth of that
# on the second, every attempt with 60 judged answers. Then times each route
# on both sizes (--runs runs after one warm-up, median), prints the ratio of the
# sizes' medians and the server's resident memory growth over each route.
# Everything it started is stopped on exit.
#
#   bench/nilai/run.sh [--attempts 1000] [--runs 5] [--build-dir DIR] [--no-build]
#                      [--pg-port 55492] [--app-port 18092]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib/timing.sh"
. "$ROOT/bench/lib/launch.sh"
ATTEMPTS=1000 RUNS=5
BUILD="$ROOT/build-bench" BUILD_IT=1 PG_PORT=55492 APP_PORT=18092
while [ $# -gt 0 ]; do
  case "$1" in
    --attempts) ATTEMPTS=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --build-dir) BUILD=$2; shift 2 ;;
    --no-build) BUILD_IT=0; shift ;;
    --pg-port) PG_PORT=$2; shift 2 ;;
    --app-port) APP_PORT=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
SMALL=$((ATTEMPTS / 10))

bench_work nilai
BENCH_BUILD=$BUILD
PG=(-X -q -h 127.0.0.1 -p "$PG_PORT" -U postgres -d kelvara_bench -v ON_ERROR_STOP=1)

if [ "$BUILD_IT" = 1 ]; then bench_build "$BUILD" kelvara; fi
bench_pg_start "$PG_PORT" -c shared_buffers=256MB
psql -X -q -h 127.0.0.1 -p "$PG_PORT" -U postgres -d postgres -c "CREATE DATABASE kelvara_bench"
bench_server app kelvara_bench "$APP_PORT"
SERVER_PID=$LAST_PID

echo "== seed: $ATTEMPTS and $SMALL attempts x 60 questions"
psql "${PG[@]}" -c "INSERT INTO levels (code, nama) VALUES ('BN', 'Kelas Beban')" \
  -c "INSERT INTO groups (level_id, code, nama) SELECT (SELECT id FROM levels WHERE code = 'BN'), 'BN-' || g, 'Kelas ' || g
      FROM generate_series(1, 10) AS g" \
  -c "INSERT INTO siswa (siswa_id, nama, password_plain, level_id, group_id, status)
      SELECT 'N' || lpad(n::text, 5, '0'), 'Siswa ' || n, 'pw', (SELECT id FROM levels WHERE code = 'BN'),
             (SELECT id FROM groups WHERE code = 'BN-' || (1 + n % 10)), 'active'
      FROM generate_series(1, $ATTEMPTS) AS n"
psql "${PG[@]}" -v code=BIG -v attempts="$ATTEMPTS" -f "$ROOT/bench/nilai/seed.sql"
psql "${PG[@]}" -v code=SMALL -v attempts="$SMALL" -f "$ROOT/bench/nilai/seed.sql"
psql "${PG[@]}" -At -c "SELECT 'rows: ' || (SELECT count(*) FROM peserta_ujian) || ' attempts, ' ||
  (SELECT count(*) FROM jawaban_ujian) || ' answers'"

TOKEN=$(curl -sf -H 'Content-Type: application/json' -d "{\"email\":\"$ADMIN_EMAIL\",\"password\":\"$ADMIN_PASSWORD\"}" \
  "http://127.0.0.1:$APP_PORT/api/auth/admin/login" | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
idof() { psql "${PG[@]}" -At -c "$1"; }
U_BIG=$(idof "SELECT id FROM ujian WHERE title = 'Ujian BIG'")
U_SMALL=$(idof "SELECT id FROM ujian WHERE title = 'Ujian SMALL'")
B_BIG=$(idof "SELECT id FROM bank_soal WHERE code = 'BIG'")
B_SMALL=$(idof "SELECT id FROM bank_soal WHERE code = 'SMALL'")

rss() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
peak() { awk '/^VmHWM/ { print $2 }' "/proc/$1/status"; }
BASE="http://127.0.0.1:$APP_PORT/api/admin"
AUTH=(-H "Authorization: Bearer $TOKEN")
BSK='{"poin_benar":4,"poin_salah":-1,"poin_kosong":0}'

# time NAME METHOD PATH: median wall time in seconds (stdout) of the route;
# the wall line (min, median, max) and the memory growth go to stderr.
timeit() {
  local name=$1 method=$2 path=$3 before out median
  before=$(rss "$SERVER_PID")
  echo 5 >"/proc/$SERVER_PID/clear_refs"
  if [ "$method" = POST ]; then
    out=$(time_runs "$RUNS" 1 curl -sf -o /dev/null "${AUTH[@]}" \
      -H 'Content-Type: application/json' -d "$BSK" "$BASE$path")
  else
    out=$(time_runs "$RUNS" 1 curl -sf -o /dev/null "${AUTH[@]}" "$BASE$path")
  fi
  echo "$out" | sed "s|^|   $name: |" >&2
  echo "   $name server rss growth: $(( ($(peak "$SERVER_PID") - before) / 1024 )) MiB (from $((before / 1024)) MiB)" >&2
  echo "$out" | awk '/^wall s/ { print $4 }'
}

printf '%-28s %12s %12s %8s\n' route "$ATTEMPTS (s)" "$SMALL (s)" ratio
for route in \
  "calculate-irt|POST|/nilai/calculate-irt/%U" \
  "calculate-bsk|POST|/ujian/%U/calculate-bsk" \
  "nilai/export|GET|/nilai/export?ujian_id=%U&columns=biasa,bsk,irt" \
  "jawaban/export jawaban|GET|/jawaban/export?ujian_id=%U&type=jawaban" \
  "jawaban/export skor|GET|/jawaban/export?ujian_id=%U&type=skor" \
  "statistik|GET|/statistik/%B" \
  "statistik/export|GET|/statistik/%B/export"; do
  IFS='|' read -r name method path <<<"$route"
  big=$(timeit "$name ($ATTEMPTS)" "$method" "$(echo "$path" | sed "s/%U/$U_BIG/; s/%B/$B_BIG/")")
  small=$(timeit "$name ($SMALL)" "$method" "$(echo "$path" | sed "s/%U/$U_SMALL/; s/%B/$B_SMALL/")")
  printf '%-28s %12s %12s %8s\n' "$name" "$big" "$small" "$(awk -v a="$big" -v b="$small" 'BEGIN { if (b > 0) printf "%.1f", a / b }')"
done
echo "server rss at the end: $(( $(rss "$SERVER_PID") / 1024 )) MiB"
