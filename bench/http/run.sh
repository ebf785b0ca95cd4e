#!/usr/bin/env bash
# HTTP throughput of kelvara beside nginx, on loopback only. Run by hand:
#   bench/http/run.sh
#
# Serves the same embedded asset from both servers (nginx reads it from
# frontend/dist on disk) and a small 404 under /api, with wrk at 64 and 1024
# keep-alive connections, DURATION seconds a run. Prints requests/s, p99
# latency, the peak RSS of each server so far and the ratio to nginx.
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
#   KELVARA_PORT NGINX_PORT PG_PORT   (default: free ports, picked at start)
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$(pwd)"
out="$root/bench/http/out"
mkdir -p "$out"

duration="${DURATION:-10}"
. "$root/bench/lib/ports.sh"
kport="${KELVARA_PORT:-$(free_port)}"; ports_taken="$ports_taken$kport "
nport="${NGINX_PORT:-$(free_port)}"; ports_taken="$ports_taken$nport "
pgport="${PG_PORT:-$(free_port)}"
dist="$root/frontend/dist"
bin="${KELVARA_BIN:-$root/build/release/kelvara}"

for tool in wrk nginx; do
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
cleanup() {
  [ -n "$kpid" ] && kill "$kpid" 2>/dev/null && wait "$kpid" 2>/dev/null || true
  [ -n "$npid" ] && kill "$npid" 2>/dev/null && wait "$npid" 2>/dev/null || true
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
  scripts/pg.sh start "$out/pg/data" "$pgport"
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
JWT_SECRET="$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')" APP_PORT="$kport" \
  "$app/kelvara" > /dev/null 2> "$out/kelvara.err" &
kpid=$!

# nginx as the current user, serving the same tree from disk.
mkdir -p "$out/nginx"
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"
cat > "$out/nginx/nginx.conf" <<CONF
$user_line
worker_processes auto;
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
nginx -p "$out/nginx" -c "$out/nginx/nginx.conf" -e "$out/nginx/error.log" -g "daemon off;" &
npid=$!

wait_port() {
  for _ in $(seq 1 150); do
    curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0
    sleep 0.2
  done
  echo "server on port $1 did not come up (see $out/kelvara.err, $out/nginx/error.log)" >&2
  exit 1
}
wait_port "$kport"
wait_port "$nport"
kill -0 "$kpid" 2>/dev/null || { echo "kelvara exited (see $out/kelvara.err)" >&2; exit 1; }
kill -0 "$npid" 2>/dev/null || { echo "nginx exited (see $out/nginx/error.log)" >&2; exit 1; }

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
  local conns="$1" url="$2" threads=4 outp
  outp="$(wrk -t"$threads" -c"$conns" -d"${duration}s" --latency "$url")"
  local rps p99
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$outp")"
  p99="$(awk '$1 == "99%" {print $2}' <<<"$outp")"
  echo "${rps:-0} ${p99:-?}"
}

printf '\nasset: /%s (%s bytes), %ss per run\n\n' "$asset" "$(stat -c %s "$dist/$asset")" "$duration"
printf '%-10s %-6s %14s %10s %9s %14s %10s %9s %8s\n' \
  target conns "kelvara req/s" "p99" "RSS MiB" "nginx req/s" "p99" "RSS MiB" ratio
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
    ratio="$(awk -v a="$krps" -v b="$nrps" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')"
    printf '%-10s %-6s %14s %10s %9s %14s %10s %9s %8s\n' \
      "$target" "$conns" "$krps" "$kp99" "$krss" "$nrps" "$np99" "$nrss" "$ratio"
  done
done
echo
echo "ratio = kelvara req/s / nginx req/s; RSS is the peak so far of each server."
