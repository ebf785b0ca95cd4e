# A throwaway PostgreSQL cluster and servers for the benchmark scripts (source it).
#   bench_work NAME          makes WORK (/tmp/kelvara-bench-NAME.XXXXXX) with
#                            the cluster's folder PGDATA below it, and stops
#                            everything started here when the script exits;
#                            the cluster and the servers' copies are removed
#                            then (a run's cluster takes a gigabyte or more),
#                            the logs and other files stay
#   bench_build DIR TARGETS [CMAKE OPTIONS...]
#                            a Release build of the targets in DIR
#   bench_pg_start PORT [POSTGRES OPTIONS]
#                            starts the cluster on 127.0.0.1:PORT
#   bench_server NAME DB PORT
#                            the server of DIR (BENCH_BUILD) copied into
#                            WORK/NAME and started there against database DB,
#                            with the admin ADMIN_EMAIL/ADMIN_PASSWORD; its
#                            output goes to WORK/NAME.out and NAME.err, its
#                            pid to LAST_PID once it is ready
# ROOT must be set; BENCH_BUILD names the build folder.
ADMIN_EMAIL=bench@localhost
ADMIN_PASSWORD=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
BENCH_SECRET=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
BENCH_PIDS=()

bench_cleanup() {
  local pid
  for pid in "${BENCH_PIDS[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  done
  [ -d "$PGDATA" ] && "$ROOT/scripts/pg.sh" stop "$PGDATA" || true
  rm -rf "$WORK/db" "$WORK"/*/kelvara
  echo "work directory (logs, files): $WORK"
}

bench_work() {
  WORK=$(mktemp -d "/tmp/kelvara-bench-$1.XXXXXX")
  chmod 755 "$WORK"
  # As root the cluster runs as the postgres user, which needs a folder of its own.
  mkdir -p "$WORK/db"
  [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$WORK/db"
  PGDATA="$WORK/db/pg"
  trap bench_cleanup EXIT
}

bench_build() {
  local dir=$1 targets=$2
  shift 2
  echo "== build (Release) in $dir"
  cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKELVARA_TESTS=OFF "$@" >/dev/null
  # shellcheck disable=SC2086  # the targets are a list
  timeout 3600 cmake --build "$dir" -j4 --target $targets >/dev/null
}

bench_pg_start() {
  local port=$1
  shift
  BENCH_PG_PORT=$port
  echo "== database on 127.0.0.1:$port"
  PG_EXTRA_OPTS="$*" "$ROOT/scripts/pg.sh" start "$PGDATA" "$port"
}

bench_server() {
  local name=$1 db=$2 port=$3
  mkdir -p "$WORK/$name"
  cp "$BENCH_BUILD/kelvara" "$WORK/$name/kelvara"
  (
    cd "$WORK/$name"
    exec env DB_HOST=127.0.0.1 DB_PORT="$BENCH_PG_PORT" DB_USER=postgres DB_PASSWORD=trust-auth DB_NAME="$db" \
      DB_TIMEZONE=Asia/Jakarta APP_PORT="$port" APP_HOST=http://localhost JWT_SECRET="$BENCH_SECRET" \
      ADMIN_EMAIL="$ADMIN_EMAIL" ADMIN_PASSWORD="$ADMIN_PASSWORD" ./kelvara >"$WORK/$name.out" 2>"$WORK/$name.err"
  ) &
  LAST_PID=$!
  BENCH_PIDS+=("$LAST_PID")
  for _ in $(seq 1 120); do
    grep -q "Server siap" "$WORK/$name.out" 2>/dev/null && return 0
    kill -0 "$LAST_PID" 2>/dev/null || { cat "$WORK/$name.out" "$WORK/$name.err" >&2; exit 1; }
    sleep 0.5
  done
  echo "server $name did not start" >&2
  exit 1
}
