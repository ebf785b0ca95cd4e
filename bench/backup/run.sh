#!/usr/bin/env bash
# Backup and restore benchmark, run by hand (never by the tests). Builds a
# Release server, starts a throwaway PostgreSQL cluster with a seeded school
# (students, answers and media files) and a second, empty database, each with
# a server of its own, then times, over --runs runs each (median, min, max):
#   pg_dump -Fc of the backed-up tables, the .kva and the .kvapack backup;
#   pg_restore of that dump into the empty tables, the restore of the .kva and
#   of the .kvapack into the empty database;
# and prints each server's resident memory growth over every phase (peak
# minus the size before it). Everything it started is stopped on exit.
#
#   bench/backup/run.sh [--students 5000] [--answers 300000] [--media 2000] [--runs 3]
#                       [--build-dir DIR] [--no-build] [--pg-port 55491] [--app-port 18091]
#
# Half size, to see that memory does not grow with the data:
#   bench/backup/run.sh --students 2500 --answers 150000 --media 1000
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib/timing.sh"
. "$ROOT/bench/lib/launch.sh"
STUDENTS=5000 ANSWERS=300000 MEDIA=2000 RUNS=3
BUILD="$ROOT/build-bench" BUILD_IT=1 PG_PORT=55491 APP_PORT=18091
while [ $# -gt 0 ]; do
  case "$1" in
    --students) STUDENTS=$2; shift 2 ;;
    --answers) ANSWERS=$2; shift 2 ;;
    --media) MEDIA=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --build-dir) BUILD=$2; shift 2 ;;
    --no-build) BUILD_IT=0; shift ;;
    --pg-port) PG_PORT=$2; shift 2 ;;
    --app-port) APP_PORT=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
DST_PORT=$((APP_PORT + 1))

bench_work backup
BENCH_BUILD=$BUILD
PG=(-X -q -h 127.0.0.1 -p "$PG_PORT" -U postgres -v ON_ERROR_STOP=1)
TABLES="lembaga tampilan keamanan levels programs mapel ruang groups users operator_groups siswa bank_soal soal
bank_soal_collaborators ujian ujian_group jadwal_collaborators soal_anulir peserta_ujian jawaban_ujian violation_log audit_logs"
TABLE_LIST=$(echo $TABLES | tr ' ' ',')

if [ "$BUILD_IT" = 1 ]; then bench_build "$BUILD" kelvara; fi
bench_pg_start "$PG_PORT" -c shared_buffers=256MB
psql "${PG[@]}" -d postgres -c "CREATE DATABASE src" -c "CREATE DATABASE dst"
bench_server src src "$APP_PORT"; SRC_PID=$LAST_PID
bench_server dst dst "$DST_PORT"; DST_PID=$LAST_PID

echo "== seed: $STUDENTS students, $ANSWERS answers, $MEDIA media files of 16 KiB"
psql "${PG[@]}" -d src -v students="$STUDENTS" -v answers="$ANSWERS" -f "$ROOT/bench/backup/seed.sql"
BANK=$(psql "${PG[@]}" -d src -At -c "SELECT min(id) FROM bank_soal")
mkdir -p "$WORK/src/storage/uploads/$BANK"
for i in $(seq 1 "$MEDIA"); do head -c 16384 /dev/urandom >"$WORK/src/storage/uploads/$BANK/m$i.bin"; done
psql "${PG[@]}" -d src -At -c "SELECT 'rows: ' || (SELECT count(*) FROM siswa) || ' students, ' ||
  (SELECT count(*) FROM jawaban_ujian) || ' answers, ' || (SELECT count(*) FROM soal) || ' questions'"

token() {
  curl -sf -H 'Content-Type: application/json' -d "{\"email\":\"$ADMIN_EMAIL\",\"password\":\"$ADMIN_PASSWORD\"}" \
    "http://127.0.0.1:$1/api/auth/admin/login" | sed -n 's/.*"token":"\([^"]*\)".*/\1/p'
}
SRC_TOKEN=$(token "$APP_PORT")
DST_TOKEN=$(token "$DST_PORT")

# Resident memory of a process in KiB: rss or its peak since the last reset.
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
peak() { awk '/^VmHWM/ { print $2 }' "/proc/$1/status"; }

# phase NAME PID COMMAND...: the command timed over $RUNS runs, and the
# server's memory growth over them.
phase() {
  local name=$1 pid=$2
  shift 2
  local before
  before=$(rss "$pid")
  echo 5 >"/proc/$pid/clear_refs"
  echo "-- $name"
  time_runs "$RUNS" 0 "$@" | sed 's/^/   /'
  echo "   server rss growth: $(( ($(peak "$pid") - before) / 1024 )) MiB (from $((before / 1024)) MiB)"
}

ALL_SECTIONS='["log","hasil","ujian","master","pengguna","bank_soal"]'
T_ARGS=""
for t in $TABLES; do T_ARGS="$T_ARGS -t $t"; done
EMPTY_DST="psql ${PG[*]} -d dst -c 'TRUNCATE $TABLE_LIST, token, vostrel_sessions RESTART IDENTITY CASCADE'"
# The restoring admin under the id its token names (the server chose it).
DST_ADMIN=$(psql "${PG[@]}" -d dst -At -c "SELECT id FROM users WHERE email = '$ADMIN_EMAIL'")
KEEP_ADMIN="psql ${PG[*]} -d dst -c \"INSERT INTO users (id, nama, email, password_hash, role) SELECT $DST_ADMIN, 'a', '$ADMIN_EMAIL', 'x', 'admin'\""

echo "== backup"
phase "pg_dump -Fc" "$SRC_PID" sh -c "pg_dump -h 127.0.0.1 -p $PG_PORT -U postgres -Fc -Z6 $T_ARGS -f $WORK/dump.pgc src"
phase ".kva" "$SRC_PID" curl -sf -o "$WORK/b.kva" -H "Authorization: Bearer $SRC_TOKEN" -H 'Content-Type: application/json' \
  -d "{\"sections\":$ALL_SECTIONS}" "http://127.0.0.1:$APP_PORT/api/admin/backup"
phase ".kvapack" "$SRC_PID" curl -sf -o "$WORK/b.kvapack" -H "Authorization: Bearer $SRC_TOKEN" \
  -H 'Content-Type: application/json' -d "{\"sections\":$ALL_SECTIONS,\"include_media\":true}" \
  "http://127.0.0.1:$APP_PORT/api/admin/backup"
ls -l "$WORK/dump.pgc" "$WORK/b.kva" "$WORK/b.kvapack" | awk '{ printf "   %s %d bytes\n", $9, $5 }'

echo "== restore into the empty database"
phase "pg_restore --data-only" "$DST_PID" sh -c "$EMPTY_DST >/dev/null && pg_restore -h 127.0.0.1 -p $PG_PORT -U postgres \
  --data-only --disable-triggers -d dst $WORK/dump.pgc"
phase ".kva" "$DST_PID" sh -c "$EMPTY_DST >/dev/null && $KEEP_ADMIN >/dev/null && curl -sf -o $WORK/r.kva.json \
  -H 'Authorization: Bearer $DST_TOKEN' -F file=@$WORK/b.kva http://127.0.0.1:$DST_PORT/api/admin/restore"
phase ".kvapack" "$DST_PID" sh -c "$EMPTY_DST >/dev/null && $KEEP_ADMIN >/dev/null && rm -rf $WORK/dst/storage && \
  curl -sf -o $WORK/r.kvapack.json -H 'Authorization: Bearer $DST_TOKEN' -F file=@$WORK/b.kvapack \
  http://127.0.0.1:$DST_PORT/api/admin/restore"
echo "   reply: $(head -c 400 "$WORK/r.kvapack.json")"
echo "   media restored: $(find "$WORK/dst/storage/uploads" -type f | wc -l) files"
psql "${PG[@]}" -d dst -At -c "SELECT 'restored rows: ' || (SELECT count(*) FROM jawaban_ujian) || ' answers, ' ||
  (SELECT count(*) FROM siswa) || ' students'"
