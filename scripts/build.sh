#!/usr/bin/env bash
# Builds the web application and the server.
#   scripts/build.sh [release|test]   (default release)
# The web application (its modules, then vite) is built beside the C++ build:
# first the C++ targets that do not embed it (the core and, for test, every
# test program), then, once it is built, the executable that serves it.
# Prints the time of each part as it ends.
#   release  build/release, optimised, without tests
#   test     build/test: Debug, AddressSanitizer and UBSan, the core as a
#            shared library, line-table debug information (see CMakeLists.txt)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
kind="${1:-release}"

jobs="${KELVARA_JOBS:-$(nproc)}"
case "$kind" in
  release) dir=build/release
           opts=(-DCMAKE_BUILD_TYPE=Release -DKELVARA_TESTS=OFF)
           first=(--target kelvara_core) rest=(--target kelvara) ;;
  test)    dir=build/test
           opts=(-DCMAKE_BUILD_TYPE=Debug -DKELVARA_SANITIZE=ON -DKELVARA_SHARED_CORE=ON)
           first=(--target kelvara_tests) rest=() ;;
  *) echo "usage: $0 [release|test]" >&2; exit 2 ;;
esac

# The web application, in the background; its output is shown when it ends.
web_pid=""
web_log="$(mktemp)"
trap 'rm -f "$web_log"; [ -z "$web_pid" ] || kill "$web_pid" 2>/dev/null || true' EXIT
if [ -f frontend/package.json ]; then
  node_check
  (
    start=$SECONDS
    scripts/deps.sh modules
    (cd frontend && npm run build --silent)
    stage_time "web application (npm ci, vite build)" "$start"
  ) >"$web_log" 2>&1 &
  web_pid=$!
fi

start=$SECONDS
cmake -S . -B "$dir" "${opts[@]}" >/dev/null
cmake --build "$dir" -j "$jobs" "${first[@]}"
cxx=$((SECONDS - start))

if [ -n "$web_pid" ]; then
  waited=$SECONDS
  if ! wait "$web_pid"; then
    web_pid=""
    cat "$web_log" >&2
    echo "build.sh: the web application did not build" >&2
    exit 1
  fi
  web_pid=""
  cat "$web_log"
  [ $((SECONDS - waited)) -lt 2 ] || stage_time "waiting for the web application" "$waited"
fi

start=$((SECONDS - cxx))
cmake --build "$dir" -j "$jobs" "${rest[@]}"
stage_time "C++ build ($kind, -j $jobs)" "$start"
