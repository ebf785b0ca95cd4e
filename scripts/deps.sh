#!/usr/bin/env bash
# Installs the Debian packages and npm modules the build needs, and with
# KELVARA_TEST_DEPS=1 those the tests need too.
# Safe to run repeatedly: it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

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

# The web application's modules, from the committed lock file.
if [ -f frontend/package-lock.json ]; then
  stamp=frontend/node_modules/.lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s frontend/package-lock.json "$stamp"; then
    # npm's progress and notices only show when the install fails.
    echo "Installing the web application's modules (npm ci)"
    log="$(mktemp)"
    if ! (cd frontend && npm ci --no-audit --no-fund --loglevel=error) >"$log" 2>&1; then
      cat "$log" >&2; rm -f "$log"
      echo "deps: npm ci in frontend/ failed" >&2
      exit 1
    fi
    rm -f "$log"
    cp frontend/package-lock.json "$stamp"
  fi
fi
