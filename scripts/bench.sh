#!/usr/bin/env bash
# Builds and runs the benchmarks (never part of the tests).
#   scripts/bench.sh                       all of them
#   scripts/bench.sh native                the native ones (Google Benchmark)
#   scripts/bench.sh page                  one render of the page in Chromium
#   scripts/bench.sh keystroke [options]   keys typed into the real program under Xvfb, and the page's own work in
#                                          WebKitGTK; options: --rounds N, --only program|page, --page-dir DIR
set -euo pipefail
cd "$(dirname "$0")/.."
what="${1:-all}"
shift || true
case "$what" in all | native | page | keystroke) ;; *)
  echo "usage: scripts/bench.sh [all|native|page|keystroke [options]]" >&2
  exit 2
  ;;
esac
scripts/setup.sh
scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release
if [ "$what" = all ] || [ "$what" = native ]; then
  for b in build-bench/bench/*_bench; do
    echo "== $(basename "$b")"
    "$b" --benchmark_counters_tabular=true
  done
fi
if [ "$what" = all ] || [ "$what" = page ]; then
  echo "== page_render"
  node bench/page_render.mjs
fi
if [ "$what" = all ] || [ "$what" = keystroke ]; then
  echo "== page_keystroke"
  build-bench/bench/page_keystroke "$@"
fi
