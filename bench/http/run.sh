#!/usr/bin/env bash
# HTTP throughput of kelvara beside nginx, on loopback only. Run by hand:
#   bench/http/run.sh
#
# Serves the same embedded asset from both servers (nginx reads it from
# frontend/dist on disk) and a small 404 under /api, with wrk at 64 and 1024
# keep-alive connections, DURATION seconds a run. Prints requests/s, p99
# latency, the peak RSS of each server so far and the ratio to nginx. Beside
# them a routed JSON request, GET /api/tampilan (one database read), against
# pgbench running that route's own statement (its text taken from the
# source) with as many clients (the server's pool holds at most 100).
# Then both servers again, each pinned to the same PIN_CORES with as many
# threads, wrk on WRK_CORES: CPU is the limit for both, and the ratio shows
# the cost of a request.
#
# Settings (environment):
#   DB_HOST DB_PORT DB_USER DB_PASSWORD DB_NAME   kelvara's database; when
#       DB_HOST is unset a private PostgreSQL cluster is started under
#       bench/http/out/pg/data (scripts/pg.sh) and stopped again at the end.
#   KELVARA_BIN   server executable (default build/release/kelvara, built
#                 with scripts/build.sh release when missing)
#   ASSET         path below frontend/dist to fetch (default: the largest
#                 script under assets/ below 256 KiB)
#   DURATION      seconds per run (default 10)
#   PIN_CORES WRK_CORES   cores of the pinned runs (default 0,1 and 2-7);
#                 PIN_CORES=none leaves the pinned runs out
#   KELVARA_PORT NGINX_PORT PG_PORT   (default: free ports, picked at start)
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$(pwd)"
out="$root/bench/http/out"
mkdir -p "$out"

duration="${DURATION:-10}"
pin_cores="${PIN_CORES:-0,1}"
wrk_cores="${WRK_CORES:-2-7}"
. "$root/bench/lib/ports.sh"
kport="${KELVARA_PORT:-$(free_port)}"; ports_taken="$ports_taken$kport "
nport="${NGINX_PORT:-$(free_port)}"; ports_taken="$ports_taken$nport "
pgport="${PG_PORT:-$(free_port)}"
dist="$root/frontend/dist"
bin="${KELVARA_BIN:-$root/build/release/kelvara}"

for tool in wrk nginx pgbench taskset; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
[ -d "$dist" ] || { echo "frontend/dist is missing: build the web application first" >&2; exit 1; }
if [ ! -x "$bin" ]; then
  echo "building $bin ..."
  scripts/build.sh release >/dev/null
fi

asset="${ASSET:-}"
if [ -z "$asset" ]; then
  asset="$(cd "$dist" && find assets -name '*.js' -size -256k -printf '%s %p\n' 2>/dev/null | sort -n | tail -1 | cut -d' ' -f2)"
  [ -n "$asset" ] || asset="index.html"
fi
[ -f "$dist/$asset" ] || { echo "no such asset: $dist/$asset" >&2; exit 1; }

kpid=""; npid=""; started_pg=""
stop_servers() {
  [ -n "$kpid" ] && kill "$kpid" 2>/dev/null && wait "$kpid" 2>/dev/null || true
  [ -n "$npid" ] && kill "$npid" 2>/dev/null && wait "$npid" 2>/dev/null || true
  kpid=""; npid=""
}

cleanup() {
  stop_servers
  [ -n "$started_pg" ] && scripts/pg.sh stop "$out/pg/data" || true
}
trap cleanup EXIT INT TERM

ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

for port in "$kport" "$nport"; do
  if curl -s -o /dev/null "http://127.0.0.1:$port/"; then
    echo "port $port is already in use; set KELVARA_PORT / NGINX_PORT" >&2
    exit 1
  fi
done

# Database for kelvara.
if [ -z "${DB_HOST:-}" ]; then
  # As root the cluster belongs to postgres, which must be able to write beside it.
  mkdir -p "$out/pg"
  [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$out/pg"
  PG_EXTRA_OPTS="-c max_connections=250" scripts/pg.sh start "$out/pg/data" "$pgport"
  started_pg=1
  psql -h 127.0.0.1 -p "$pgport" -U postgres -tAc "SELECT 1 FROM pg_database WHERE datname='kelvara_bench'" | grep -q 1 \
    || psql -h 127.0.0.1 -p "$pgport" -U postgres -qc "CREATE DATABASE kelvara_bench"
  export DB_HOST=127.0.0.1 DB_PORT="$pgport" DB_USER=postgres DB_PASSWORD=bench DB_NAME=kelvara_bench
fi

# kelvara from a base directory of its own (its .env and storage/ stay there).
app="$out/app"
mkdir -p "$app"
cp -f "$bin" "$app/kelvara"
: > "$app/.env"
secret="$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')"

# nginx as the current user, serving the same tree from disk.
mkdir -p "$out/nginx"
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"
nginx_conf() {
  cat > "$out/nginx/nginx.conf" <<CONF
$user_line
worker_processes $1;
pid $out/nginx/nginx.pid;
error_log $out/nginx/error.log warn;
events { worker_connections 8192; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000000;
  client_body_temp_path $out/nginx/body;
  proxy_temp_path $out/nginx/proxy;
  fastcgi_temp_path $out/nginx/fastcgi;
  uwsgi_temp_path $out/nginx/uwsgi;
  scgi_temp_path $out/nginx/scgi;
  types { text/html html; text/javascript js; text/css css; application/json json; image/png png; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$nport;
    root $dist;
    location /api/ { default_type text/plain; return 404 "Not Found"; }
  }
}
CONF
}

wait_port() {
  for _ in $(seq 1 150); do
    curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0
    sleep 0.2
  done
  echo "server on port $1 did not come up (see $out/kelvara.err, $out/nginx/error.log)" >&2
  exit 1
}

# start_servers [CORES]: both servers, each pinned to CORES with one thread
# (I/O thread, worker process) per core when given.
start_servers() {
  local cores="${1:-}" pin=() threads
  if [ -n "$cores" ]; then
    pin=(taskset -c "$cores")
    threads="$(taskset -c "$cores" nproc)"
    nginx_conf "$threads"
    JWT_SECRET="$secret" APP_PORT="$kport" HTTP_IO_THREADS="$threads" \
      "${pin[@]}" "$app/kelvara" > /dev/null 2> "$out/kelvara.err" &
  else
    nginx_conf auto
    JWT_SECRET="$secret" APP_PORT="$kport" "$app/kelvara" > /dev/null 2> "$out/kelvara.err" &
  fi
  kpid=$!
  "${pin[@]}" nginx -p "$out/nginx" -c "$out/nginx/nginx.conf" -e "$out/nginx/error.log" -g "daemon off;" &
  npid=$!
  wait_port "$kport"
  wait_port "$nport"
  kill -0 "$kpid" 2>/dev/null || { echo "kelvara exited (see $out/kelvara.err)" >&2; exit 1; }
  kill -0 "$npid" 2>/dev/null || { echo "nginx exited (see $out/nginx/error.log)" >&2; exit 1; }
}

# Peak resident memory (VmHWM) of a process and its children, in MiB.
peak_rss() {
  local pids total=0 kb
  pids="$1 $(pgrep -P "$1" || true)"
  for p in $pids; do
    kb="$(awk '/^VmHWM:/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)"
    total=$((total + ${kb:-0}))
  done
  echo $((total / 1024))
}

# wrk → "requests/s p99"
run_wrk() {
  local conns="$1" url="$2" threads=4 outp pin=()
  [ -n "${wrk_pin:-}" ] && pin=(taskset -c "$wrk_pin")
  outp="$("${pin[@]}" wrk -t"$threads" -c"$conns" -d"${duration}s" --latency "$url")"
  local rps p99
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$outp")"
  p99="$(awk '$1 == "99%" {print $2}' <<<"$outp")"
  echo "${rps:-0} ${p99:-?}"
}

# The route's statement as the source has it, run as the server runs it
# (unnamed, extended protocol).
tampilan_sql="$(sed -n 's/^ *"\(.*\)" *$/\1/p; s/^ *"\(.*\)";$/\1/p' \
  <(sed -n '/kReadTampilanSQL =/,/;$/p' "$root/src/handlers/admin/tampilan_handlers.cpp") | tr -d '\n')"
[ -n "$tampilan_sql" ] || { echo "no kReadTampilanSQL in src/handlers/admin/tampilan_handlers.cpp" >&2; exit 1; }
printf '%s;\n' "$tampilan_sql" > "$out/tampilan.sql"

# pgbench → "transactions/s latency" (its output in out/pgbench-CLIENTS.out)
run_pgbench() {
  local clients="$1" log="$out/pgbench-$1.out" tps
  PGPASSWORD="${DB_PASSWORD:-}" pgbench -n -M extended -h "$DB_HOST" -p "$DB_PORT" -U "$DB_USER" -c "$clients" -j 4 -T "$duration" \
    -f "$out/tampilan.sql" "$DB_NAME" > "$log" 2>&1 || cat "$log" >&2
  tps="$(sed -n 's/^tps = \([0-9.]*\).*/\1/p' "$log" | head -1)"
  echo "${tps:-0} $(awk '/^latency average/ {print $4 "ms"}' "$log")"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# The asset and the /api miss from both servers, at 64 and 1024 connections.
against_nginx() {
  local target path conns krps kp99 krss nrps np99 nrss
  for target in asset api404; do
    case "$target" in
      asset) path="/$asset" ;;
      api404) path="/api/nope" ;;
    esac
    for conns in 64 1024; do
      read -r krps kp99 < <(run_wrk "$conns" "http://127.0.0.1:$kport$path")
      krss="$(peak_rss "$kpid")"
      read -r nrps np99 < <(run_wrk "$conns" "http://127.0.0.1:$nport$path")
      nrss="$(peak_rss "$npid")"
      printf '%-10s %-6s %14s %10s %9s %14s %10s %9s %8s\n' \
        "$target" "$conns" "$krps" "$kp99" "$krss" "$nrps" "$np99" "$nrss" "$(ratio "$krps" "$nrps")"
    done
  done
}

start_servers
printf '\nasset: /%s (%s bytes), %ss per run\n\n' "$asset" "$(stat -c %s "$dist/$asset")" "$duration"
printf '%-10s %-6s %14s %10s %9s %14s %10s %9s %8s\n' \
  target conns "kelvara req/s" "p99" "RSS MiB" "nginx req/s" "p99" "RSS MiB" ratio
against_nginx
echo
echo "ratio = kelvara req/s / nginx req/s; RSS is the peak so far of each server."

printf '\nGET /api/tampilan against pgbench of its statement: %s\n\n' "$tampilan_sql"
printf '%-10s %-6s %14s %10s %9s %8s %14s %10s %8s\n' \
  target conns "kelvara req/s" "p99" "RSS MiB" clients "pgbench tps" "latency" ratio
for conns in 64 1024; do
  read -r krps kp99 < <(run_wrk "$conns" "http://127.0.0.1:$kport/api/tampilan")
  krss="$(peak_rss "$kpid")"
  clients=$((conns < 100 ? conns : 100))
  read -r ptps plat < <(run_pgbench "$clients")
  printf '%-10s %-6s %14s %10s %9s %8s %14s %10s %8s\n' \
    tampilan "$conns" "$krps" "$kp99" "$krss" "$clients" "$ptps" "$plat" "$(ratio "$krps" "$ptps")"
done
echo
echo "ratio = kelvara req/s / pgbench transactions/s; pgbench clients as connections, at most the server's pool (100)."
stop_servers

if [ "$pin_cores" != none ]; then
  start_servers "$pin_cores"
  wrk_pin="$wrk_cores"
  printf '\nBoth servers pinned to cores %s (%s threads each), wrk on %s\n\n' "$pin_cores" \
    "$(taskset -c "$pin_cores" nproc)" "$wrk_cores"
  printf '%-10s %-6s %14s %10s %9s %14s %10s %9s %8s\n' \
    target conns "kelvara req/s" "p99" "RSS MiB" "nginx req/s" "p99" "RSS MiB" ratio
  against_nginx
  stop_servers
fi
