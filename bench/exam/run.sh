#!/usr/bin/env bash
# Exam load benchmark, run by hand (never by the tests). Builds a Release
# server with the load generator and checker, starts a throwaway PostgreSQL
# cluster and the server on the loopback interface, seeds a school, runs the
# phases of bench/exam/loadgen.cpp (with the proctors' monitor polling and the
# sweep of overdue attempts), checks the database, runs pgbench with the
# statements of one answer save at the saturation concurrency and prints the
# ratio of the server's saves/s to pgbench's transactions/s (a comparison of
# batching against a client that does not batch). Then the ceiling: pgbench
# runs the server's own batched statement, its text taken from the source,
# at 2 transactions in flight x 64 rows and 8 x 256, and at 1, 2, 4 and 8
# transactions sharing the saturation's clients (the most rows they hold at
# once), and the run prints the server's saves/s against those rows/s. Its
# last line is the server's peak RSS over the whole run beside the memory
# targets.
# Everything it started is stopped on exit.
#
#   bench/exam/run.sh [--students 1000] [--groups 30] [--steady-seconds 120]
#                     [--proctored-seconds N] [--saturation-seconds 15] [--clients 64]
#                     [--submit-window 5] [--proctors 5]
#                     [--build-dir DIR] [--no-build] [--pg-port PORT] [--app-port PORT]
#                     [--skip relogin,steady,proctored,submit,sweep]
#
# --skip leaves phases out (the login always runs); without
# the submit phase the database check is not run, without saturation pgbench.
# --proctored-seconds sets the length of the proctored phase (default: as long
# as steady); a soak of the proctors polling for half an hour:
#   bench/exam/run.sh --students 5000 --steady-seconds 30 --proctored-seconds 1800
#
# A reduced run: bench/exam/run.sh --students 300 --steady-seconds 30
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
STUDENTS=1000 NGROUPS=30 STEADY=120 PROCTORED=0 SATURATION=15 CLIENTS=64 SUBMIT_WINDOW=5 PROCTORS=5
BUILD="$ROOT/build-bench" BUILD_IT=1 PG_PORT="" APP_PORT="" SKIP=""
while [ $# -gt 0 ]; do
  case "$1" in
    --students) STUDENTS=$2; shift 2 ;;
    --groups) NGROUPS=$2; shift 2 ;;
    --steady-seconds) STEADY=$2; shift 2 ;;
    --proctored-seconds) PROCTORED=$2; shift 2 ;;
    --saturation-seconds) SATURATION=$2; shift 2 ;;
    --clients) CLIENTS=$2; shift 2 ;;
    --submit-window) SUBMIT_WINDOW=$2; shift 2 ;;
    --proctors) PROCTORS=$2; shift 2 ;;
    --build-dir) BUILD=$2; shift 2 ;;
    --no-build) BUILD_IT=0; shift ;;
    --pg-port) PG_PORT=$2; shift 2 ;;
    --app-port) APP_PORT=$2; shift 2 ;;
    --skip) SKIP=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ "$CLIENTS" -gt "$STUDENTS" ] && CLIENTS=$STUDENTS
# Free ports unless given (a fixed one may still be held by the sockets of an earlier run).
. "$ROOT/bench/lib/ports.sh"
. "$ROOT/bench/lib/launch.sh"
[ -n "$PG_PORT" ] || PG_PORT=$(free_port)
ports_taken="$ports_taken$PG_PORT "
[ -n "$APP_PORT" ] || APP_PORT=$(free_port)

bench_work exam
BENCH_BUILD=$BUILD
DB=kelvara_bench
PSQL=(psql -X -q -h 127.0.0.1 -p "$PG_PORT" -U postgres -d "$DB" -v ON_ERROR_STOP=1)

if [ "$BUILD_IT" = 1 ]; then
  bench_build "$BUILD" "kelvara exam_loadgen exam_check" -DKELVARA_BENCH=ON
fi
bench_pg_start "$PG_PORT" -c max_connections=300 -c shared_buffers=256MB -c synchronous_commit=on
psql -X -q -h 127.0.0.1 -p "$PG_PORT" -U postgres -d postgres -c "CREATE DATABASE $DB"

echo "== server on port $APP_PORT"
bench_server server "$DB" "$APP_PORT"
SERVER_PID=$LAST_PID

echo "== seed: $STUDENTS students in $NGROUPS groups, 60 questions, one randomized exam and one to sweep"
"${PSQL[@]}" -v students="$STUDENTS" -v groups="$NGROUPS" -f "$ROOT/bench/exam/seed.sql"
UJIAN=$("${PSQL[@]}" -At -c "SELECT id FROM ujian WHERE title = 'Ujian Beban'")
SWEEP_UJIAN=$("${PSQL[@]}" -At -c "SELECT id FROM ujian WHERE title = 'Ujian Sapu'")

echo "== load"
timeout $((2 * STEADY + PROCTORED + SATURATION + 1500)) "$BUILD/bench/exam/exam_loadgen" --port "$APP_PORT" \
  --students "$STUDENTS" --ujian "$UJIAN" --steady-seconds "$STEADY" --proctored-seconds "$PROCTORED" --saturation-seconds "$SATURATION" --saturation-clients "$CLIENTS" \
  --submit-window "$SUBMIT_WINDOW" --server-pid "$SERVER_PID" --pg-pid "$(head -1 "$PGDATA/postmaster.pid")" \
  --proctors "$PROCTORS" --sweep-ujian "$SWEEP_UJIAN" \
  --admin-email "$ADMIN_EMAIL" --admin-password "$ADMIN_PASSWORD" \
  --pg "host=127.0.0.1 port=$PG_PORT dbname=$DB user=postgres" --out "$WORK" --skip "$SKIP"
skipped() { case ",$SKIP," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }
# The run's last line: the server's peak RSS beside the memory targets.
memory_line() {
  awk -F '\t' -v n="$STUDENTS" '$1 == "peak_rss_kb" { p = $2 } $1 == "idle_rss_kb" { i = $2 } END {
    printf "peak RSS %.1f MB, %.1f MB after 10 s idle, %d students (targets: peak < 80 MB at 5,000 students, < 150 MB at 10,000)\n", p / 1024, i / 1024, n
  }' "$WORK/summary.tsv"
}
CHECK=0
if skipped submit; then
  echo "(submit phase skipped: no database check)"
else
  echo "== check against the database"
  timeout 900 "$BUILD/bench/exam/exam_check" --host 127.0.0.1 --port "$PG_PORT" --user postgres --db "$DB" \
    --ujian "$UJIAN" --out "$WORK" || CHECK=$?
fi

if skipped saturation; then
  memory_line
  exit "$CHECK"
fi
echo "== pgbench: the statements of one answer save, $CLIENTS clients, ${SATURATION}s"
# Like the saturation phase: client k saves for the k-th student of the load
# (the students that phase drives, by id), answers to questions of the bank
# that student has mostly answered already, so inserts and updates mix as
# there; the statements are the session lookup and the attempt check with the
# upsert for one answer (the server's checks, one save a transaction), prepared.
read -r SMIN < <("${PSQL[@]}" -At -c "SELECT min(id) FROM siswa")
read -r QMIN QMAX < <("${PSQL[@]}" -At -F ' ' -c "SELECT min(id), max(id) FROM soal")
"${PSQL[@]}" -c "UPDATE siswa SET session_token = md5(id::text)"
# The attempts are open again, as in the saturation phase: against closed ones
# the statement only reads and refuses, which is no baseline for a save.
"${PSQL[@]}" -c "UPDATE peserta_ujian SET status = 'ongoing' WHERE ujian_id = $UJIAN"
cat >"$WORK/save.sql" <<'SQL'
\set s :smin + :client_id
\set q random(:qmin, :qmax)
SELECT id, status, siswa_id FROM siswa WHERE session_token = md5(:s::text);
WITH chk AS (SELECT p.status, q.tipe_soal FROM peserta_ujian p JOIN ujian u ON u.id = p.ujian_id LEFT JOIN soal q ON q.id = :q AND q.bank_id = u.bank_id WHERE p.ujian_id = :u AND p.siswa_id = :s), saved AS (INSERT INTO jawaban_ujian (ujian_id, siswa_id, soal_id, answer_text, submitted_at, updated_at) SELECT :u, :s, :q, CASE WHEN chk.tipe_soal = ANY('{pg,isian}'::text[]) THEN '["a"]' ELSE '"a"' END, NOW(), NOW() FROM chk WHERE chk.status = 'ongoing' AND chk.tipe_soal IS NOT NULL ON CONFLICT (ujian_id, siswa_id, soal_id) DO UPDATE SET answer_text = EXCLUDED.answer_text, submitted_at = NOW(), updated_at = NOW() RETURNING 1) SELECT chk.status, chk.tipe_soal, EXISTS (SELECT 1 FROM saved) AS saved FROM chk;
SQL
THREADS=$((CLIENTS < 8 ? CLIENTS : 8))
timeout $((SATURATION + 120)) pgbench -n -M prepared -h 127.0.0.1 -p "$PG_PORT" -U postgres -c "$CLIENTS" -j "$THREADS" \
  -T "$SATURATION" -f "$WORK/save.sql" -D u="$UJIAN" -D smin="$SMIN" -D qmin="$QMIN" -D qmax="$QMAX" \
  "$DB" >"$WORK/pgbench.out" 2>&1 || { cat "$WORK/pgbench.out" >&2; exit 1; }
grep -E "^(latency average|tps)" "$WORK/pgbench.out"
PGB_TPS=$(sed -n 's/^tps = \([0-9.]*\).*/\1/p' "$WORK/pgbench.out" | head -1)
SERVER_SAVES=$(awk -F '\t' '$1 == "saturation_saves_per_second" { print $2 }' "$WORK/summary.tsv")
awk -v s="$SERVER_SAVES" -v p="$PGB_TPS" -v c="$CLIENTS" 'BEGIN {
  printf "server saves/s at saturation (%d clients): %.1f; pgbench tps: %.1f; ratio: %.3f\n", c, s, p, (p > 0 ? s / p : 0)
}'
echo "(pgbench runs one save a transaction: the session lookup, then the attempt check with the upsert; the server reads the session in that statement too and shares it among saves arriving together; the batched live score is not part of it: a comparison of batching, not the database's limit)"

# The ceiling: the server's batched save statement, as the source has it,
# with its input arrays made in the statement: each client writes rows for
# students of its own (client k the k-th block of ROWS students), every row
# a random question of the bank. As in the saturation phase, the students
# have answered every question already, so the rows are updates.
SAVE_SQL=$(awk '/kSaveBatchSQL\{/ { on = 1; sub(/.*R"\(/, "") }
  on { if (/\)"\};/) { sub(/\)"\};.*/, ""); print; exit } print }' "$ROOT/src/exam/answer_batch.cpp")
LIST_TIPES=$(sed -n 's/.*kListShapedTipes = {\(.*\)};.*/\1/p' "$ROOT/src/exam/answer_text.h" | tr -d '" ')
shopt -u patsub_replacement 2>/dev/null || true
params=(
  '$1::' "ARRAY(SELECT md5((:smin::int + :client_id::int * :rows::int + i)::text) FROM generate_series(0, :rows::int - 1) AS i)::"
  '$2::' "array_fill(:u::int, ARRAY[:rows::int])::"
  '$3::' "ARRAY(SELECT :qmin::int + floor(random() * (:qmax::int - :qmin::int + 1))::int FROM generate_series(1, :rows::int))::"
  '$4::' "array_fill('\"a\"'::text, ARRAY[:rows::int])::"
  '$5::' "array_fill('[\"a\"]'::text, ARRAY[:rows::int])::"
  '$6::' "'{$LIST_TIPES}'::"
)
for ((i = 0; i < ${#params[@]}; i += 2)); do
  case "$SAVE_SQL" in
    *"${params[i]}"*) SAVE_SQL=${SAVE_SQL//"${params[i]}"/"${params[i + 1]}"} ;;
    *) echo "the batched save statement of src/exam/answer_batch.cpp has no ${params[i]} any more" >&2; exit 1 ;;
  esac
done
[ -n "$LIST_TIPES" ] || { echo "no kListShapedTipes in src/exam/answer_text.h" >&2; exit 1; }
printf '%s;\n' "$SAVE_SQL" >"$WORK/save_batch.sql"
"${PSQL[@]}" -c "INSERT INTO jawaban_ujian (ujian_id, siswa_id, soal_id, answer_text, submitted_at, updated_at)
  SELECT u.id, s.id, q.id, '\"a\"', NOW(), NOW() FROM ujian u JOIN soal q ON q.bank_id = u.bank_id
  JOIN siswa s ON s.id < $SMIN + 8 * 256 WHERE u.id = $UJIAN ON CONFLICT DO NOTHING"
COUNTERS="SELECT concat_ws(' ', d.xact_commit, t.n_tup_ins, t.n_tup_upd) FROM pg_stat_database d, pg_stat_user_tables t
  WHERE d.datname = current_database() AND t.relname = 'jawaban_ujian'"
SAT_PER_COMMIT=$(awk -F '\t' '$1 == "saturation_saves_per_commit" { printf "%.1f", $2 }' "$WORK/summary.tsv")
# ceiling IN_FLIGHT ROWS TARGET: pgbench at that shape, its rows/s and the ratio
# (TARGET "-": a shape without a target of its own).
ceiling() {
  local c=$1 rows=$2 target=$3 c0 i0 u0 c1 i1 u1
  read -r c0 i0 u0 < <("${PSQL[@]}" -At -c "$COUNTERS")
  timeout $((SATURATION + 120)) pgbench -n -M prepared -h 127.0.0.1 -p "$PG_PORT" -U postgres -c "$c" -j "$c" \
    -T "$SATURATION" -f "$WORK/save_batch.sql" -D u="$UJIAN" -D smin="$SMIN" -D qmin="$QMIN" -D qmax="$QMAX" \
    -D rows="$rows" "$DB" >"$WORK/pgbench-$c-$rows.out" 2>&1 || { cat "$WORK/pgbench-$c-$rows.out" >&2; exit 1; }
  sleep 1  # pgbench's backends have ended and handed on their counts
  read -r c1 i1 u1 < <("${PSQL[@]}" -At -c "$COUNTERS")
  local tps
  tps=$(sed -n 's/^tps = \([0-9.]*\).*/\1/p' "$WORK/pgbench-$c-$rows.out" | head -1)
  awk -v c="$c" -v r="$rows" -v t="$tps" -v s="$SERVER_SAVES" -v g="$target" -v ins=$((i1 - i0)) -v upd=$((u1 - u0)) \
    'BEGIN {
      printf "ceiling %d x %d rows: %.1f tps, %.0f rows/s, %.1f %% of the rows inserted; server saves/s %.1f: ratio %.3f (%s)\n",
        c, r, t, t * r, (ins + upd > 0 ? 100 * ins / (ins + upd) : 0), s, (t > 0 ? s / (t * r) : 0),
        (g == "-" ? "no target" : "target >= " g)
    }'
  printf 'ceiling_%d_%d_rows_per_second\t%s\n' "$c" "$rows" "$(awk -v t="$tps" -v r="$rows" 'BEGIN { print t * r }')" \
    >>"$WORK/summary.tsv"
}
echo "== pgbench: the server's batched save statement (src/exam/answer_batch.cpp), ${SATURATION}s a shape"
ceiling 2 64 0.8
ceiling 8 256 0.5
# What the saturation's clients can give the database at all: each waits for
# its save, so at most CLIENTS rows are in flight, however they are batched.
echo "(the saturation's $CLIENTS clients hold at most $CLIENTS saves at once: the database with that many rows in flight)"
for c in 1 2 4 8; do ceiling "$c" $((CLIENTS / c)) -; done
awk -F '\t' -v n="$CLIENTS" -v s="$SERVER_SAVES" '
  $1 ~ /^ceiling_[0-9]+_[0-9]+_rows_per_second$/ {
    split($1, p, "_"); if (p[2] * p[3] == n && $2 > best) { best = $2; shape = p[2] " x " p[3] }
  }
  END { if (best > 0) printf "best with %d rows in flight: %s, %.0f rows/s; server saves/s %.1f: ratio %.3f (no target)\n", n, shape, best, s, s / best }
' "$WORK/summary.tsv"
echo "(the server's saturation: ${SAT_PER_COMMIT:-?} saves a commit of the database, from pg_stat_database)"
memory_line
exit "$CHECK"
