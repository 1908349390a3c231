#!/usr/bin/env bash
# Installs everything the build, the program, the tests and the benchmarks need, from Debian's packages and the
# npm registry. Safe to run again: it only installs what is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libpcre2-dev libicu-dev libsqlite3-dev nlohmann-json3-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth openbox trayer xdotool xclip wmctrl x11-utils imagemagick sqlite3 dbus-x11
  libxtst-dev libxdamage-dev
  chromium
)

missing=()
# Node may come from elsewhere with npm bundled; Debian's npm would clash with it.
command -v node >/dev/null 2>&1 || PACKAGES+=(nodejs)
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The page tests drive Chromium through playwright-core, pinned by the lock file; no browser is downloaded.
page_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/page"
if [ -f "$page_tests/package-lock.json" ] && ! (cd "$page_tests" && npm ls --depth=0 >/dev/null 2>&1); then
  (cd "$page_tests" && npm ci --no-audit --no-fund --loglevel=error)
fi
