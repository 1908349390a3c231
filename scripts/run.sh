#!/usr/bin/env bash
# Builds and starts Quorraspindle.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -z "${DISPLAY:-}" ]; then
  echo "Quorraspindle needs an X display and DISPLAY is not set; to try it without one: xvfb-run -a scripts/run.sh" >&2
  exit 1
fi
exec build/app/quorraspindle
