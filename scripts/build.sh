#!/usr/bin/env bash
# Builds the web application and the server.
#   scripts/build.sh [release|test]   (default release)
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"

if [ -f frontend/package.json ]; then
  (cd frontend && npm run build --silent)
fi

jobs="${KELVARA_JOBS:-$(nproc)}"
case "$kind" in
  release) cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKELVARA_TESTS=OFF >/dev/null
           cmake --build build/release -j "$jobs" --target kelvara ;;
  test)    cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DKELVARA_SANITIZE=ON >/dev/null
           cmake --build build/test -j "$jobs" ;;
  *) echo "usage: $0 [release|test]" >&2; exit 2 ;;
esac
