#!/usr/bin/env bash
# Installs the Debian packages and npm modules the build needs, and with
# KELVARA_TEST_DEPS=1 those the tests need too.
#   scripts/deps.sh [packages|modules]   (default both)
# Safe to run repeatedly: it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
what="${1:-all}"
case "$what" in all|packages|modules) ;; *) echo "usage: $0 [packages|modules]" >&2; exit 2 ;; esac

# What building and running the server needs.
PACKAGES=(
  build-essential cmake pkg-config
  libboost1.81-dev libboost-url1.81-dev nlohmann-json3-dev libpq-dev
  libxlsxwriter-dev libzip-dev libpugixml-dev libminizip-dev libvips-dev
  libcurl4-openssl-dev libjwt-dev libcrypt-dev uuid-dev libre2-dev
  libhowardhinnant-date-dev libfmt-dev zlib1g-dev libbrotli-dev libexpat1-dev
  tzdata postgresql-15 postgresql-client-15
)
# Node.js may come from another packaging that bundles npm: check the commands.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  PACKAGES+=(nodejs npm)
fi
if [ "${KELVARA_TEST_DEPS:-0}" = 1 ]; then
  PACKAGES+=(libgtest-dev libgmock-dev chromium python3 python3-openpyxl curl zbar-tools poppler-utils openssl)
fi

if [ "$what" != modules ]; then
  missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -q
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
fi
[ "$what" = packages ] && exit 0

# The modules of the web application and, for the tests, of the browser
# tests, each from its committed lock file.
modules() {
  local dir="$1" what="$2"
  [ -f "$dir/package-lock.json" ] || return 0
  local stamp="$dir/node_modules/.lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    # npm's progress and notices only show when the install fails.
    echo "Installing $what (npm ci in $dir)"
    local log
    log="$(mktemp)"
    if ! (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error) >"$log" 2>&1; then
      cat "$log" >&2; rm -f "$log"
      echo "deps: npm ci in $dir/ failed" >&2
      exit 1
    fi
    rm -f "$log"
    cp "$dir/package-lock.json" "$stamp"
  fi
}
modules frontend "the web application's modules"
if [ "${KELVARA_TEST_DEPS:-0}" = 1 ]; then
  modules tests/e2e "the browser tests' modules"
fi
