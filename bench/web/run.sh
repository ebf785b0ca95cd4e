#!/usr/bin/env bash
# Student list benchmark of the web application, run by hand (never by the
# tests). Starts the server on a database of its own, seeds 5,000 students,
# opens the student list in headless Chromium and prints, each against its
# bound: the first render, a search keystroke to the filtered table (median)
# and, for an export of every filtered student, the time from the click to
# the request leaving, with the rows of the workbook that comes back.
#
#   bench/web/run.sh PATH-TO-KELVARA [--students 5000] [--rounds 5]
#
# Needs TEST_PG_HOST, TEST_PG_PORT and TEST_PG_USER like the browser tests,
# and the browser tests' modules (tests/e2e, npm ci). The server embeds the
# web application it was built with: rebuild it after a frontend build.
set -euo pipefail

if [ $# -lt 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 PATH-TO-KELVARA [--students N] [--rounds N]" >&2
  exit 2
fi
bin="$(realpath "$1")"; shift
STUDENTS=5000 ROUNDS=5
while [ $# -gt 0 ]; do
  case "$1" in
    --students) STUDENTS=$2; shift 2 ;;
    --rounds) ROUNDS=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
. "$root/bench/lib/browser.sh"
browser_bench_ready "$root"

db="kelvara_bench_web_$$"
work="$(mktemp -d /tmp/kelvara-bench-web.XXXXXX)"
pg=(-h "$TEST_PG_HOST" -p "$TEST_PG_PORT" -U "$TEST_PG_USER")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  dropdb "${pg[@]}" --if-exists --force "$db" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

createdb "${pg[@]}" "$db"
ln "$bin" "$work/kelvara" 2>/dev/null || cp "$bin" "$work/kelvara"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
export BENCH_ADMIN_EMAIL="bench@web.local"
export BENCH_ADMIN_PASSWORD="Bench-Web-$$-pass"
(
  cd "$work"
  exec env APP_PORT="$port" APP_HOST="" \
    DB_HOST="$TEST_PG_HOST" DB_PORT="$TEST_PG_PORT" DB_USER="$TEST_PG_USER" DB_PASSWORD="unused" \
    DB_NAME="$db" DB_TIMEZONE="Asia/Jakarta" \
    JWT_SECRET="bench-$(python3 -c 'import secrets; print(secrets.token_hex(16))')" \
    ADMIN_EMAIL="$BENCH_ADMIN_EMAIL" ADMIN_PASSWORD="$BENCH_ADMIN_PASSWORD" \
    ./kelvara
) >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 1 600); do
  grep -q "Server siap" "$work/server.out" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { tail -n 20 "$work/server.out" "$work/server.err" >&2; exit 1; }
  sleep 0.1
done

# Ten levels of six groups, three programmes, twenty rooms; the students
# spread over them, every 17th blocked.
psql "${pg[@]}" -d "$db" -X -q -v ON_ERROR_STOP=1 -v n="$STUDENTS" <<'SQL'
INSERT INTO levels (code, nama) SELECT 'L' || l, 'Level ' || l FROM generate_series(1, 10) l;
INSERT INTO groups (level_id, code, nama)
  SELECT lv.id, 'G' || lv.code || '-' || g, 'Kelas ' || lv.code || '-' || g FROM levels lv, generate_series(1, 6) g;
INSERT INTO programs (code, nama) VALUES ('IPA', 'IPA'), ('IPS', 'IPS'), ('BHS', 'Bahasa');
INSERT INTO ruang (code, nama) SELECT 'R' || r, 'Ruang ' || r FROM generate_series(1, 20) r;
WITH g AS (SELECT id, level_id, row_number() OVER (ORDER BY id) AS k FROM groups),
     p AS (SELECT id, row_number() OVER (ORDER BY id) AS k FROM programs),
     r AS (SELECT id, row_number() OVER (ORDER BY id) AS k FROM ruang)
INSERT INTO siswa (siswa_id, nama, password_plain, status, level_id, group_id, program_id, ruang_id, agama, sesi)
SELECT 'B' || lpad(n::text, 5, '0'), 'Peserta ' || n, 'pw' || n,
       CASE WHEN n % 17 = 0 THEN 'blocked' ELSE 'active' END,
       g.level_id, g.id, p.id, r.id, 'Islam', 'Sesi ' || (1 + n % 10)
FROM generate_series(1, :n) n
JOIN g ON g.k = 1 + n % 60 JOIN p ON p.k = 1 + n % 3 JOIN r ON r.k = 1 + n % 20;
SQL

BENCH_BASE_URL="http://127.0.0.1:$port" BENCH_STUDENTS="$STUDENTS" BENCH_ROUNDS="$ROUNDS" BENCH_WORK="$work" \
  node "$here/siswa-list.mjs"
