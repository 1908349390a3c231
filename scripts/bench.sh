#!/usr/bin/env bash
# Builds and runs the benchmarks (never part of the tests).
#   scripts/bench.sh                       all of them
#   scripts/bench.sh native                the native ones (Google Benchmark)
#   scripts/bench.sh pipeline [shape...]   the text pipeline (is_sensitive, classify, clean) on 10 MiB texts of the
#                                          worst shapes: time and extra peak memory of each (shapes whose name holds
#                                          one of the given words, or all)
#   scripts/bench.sh page                  one render of the page in Chromium
#   scripts/bench.sh keystroke [options]   keys typed into the real program under Xvfb, and the page's own work in
#                                          WebKitGTK; options: --rounds N, --only program|page, --page-dir DIR,
#                                          --screenshots DIR
#   scripts/bench.sh idle [PROGRAM]        the idle CPU with a text held on the clipboard, of the program just built
#                                          or of PROGRAM (for example another build, to compare)
#   scripts/bench.sh memory [options]      the running program's memory (RSS, PSS, USS of it and of WebKit's
#                                          processes), 500 entries of 1 KB, window shown, then hidden; options:
#                                          --settle SECONDS, --screenshot FILE.png
set -euo pipefail
cd "$(dirname "$0")/.."
what="${1:-all}"
shift || true
case "$what" in all | native | pipeline | page | keystroke | idle | memory) ;; *)
  echo "usage: scripts/bench.sh [all|native|pipeline|page|keystroke|idle|memory] [options]" >&2
  exit 2
  ;;
esac
scripts/setup.sh
scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release

if [ "$what" = all ] || [ "$what" = native ]; then
  for b in build-bench/bench/*_bench; do
    [[ "$(basename "$b")" == pipeline_bench ]] && continue
    echo "== $(basename "$b")"
    "$b" --benchmark_counters_tabular=true
  done
fi
if [ "$what" = all ] || [ "$what" = pipeline ]; then
  echo "== pipeline_bench"
  build-bench/bench/pipeline_bench "$@"
fi
if [ "$what" = all ] || [ "$what" = page ]; then
  echo "== page_render"
  node bench/page_render.mjs
fi
if [ "$what" = all ] || [ "$what" = keystroke ]; then
  echo "== page_keystroke"
  build-bench/bench/page_keystroke "$@"
fi
if [ "$what" = all ] || [ "$what" = idle ]; then
  echo "== idle_cpu"
  bench/idle_cpu.sh "${1:-build-bench/app/quorraspindle}" 30
fi
if [ "$what" = all ] || [ "$what" = memory ]; then
  echo "== memory_footprint"
  build-bench/bench/memory_footprint "$@"
fi
