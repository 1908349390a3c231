#!/usr/bin/env bash
# Builds and runs the benchmarks (never part of the tests).
#   scripts/bench.sh                      every benchmark
#   scripts/bench.sh idle [PROGRAM]       only the idle CPU with a text held on the clipboard, of the program just
#                                         built or of PROGRAM (for example another build, to compare)
#   scripts/bench.sh pipeline [shape...]  the text pipeline (is_sensitive, classify, clean) on 10 MiB texts of the
#                                         worst shapes: time and extra peak memory of each (shapes whose name holds
#                                         one of the given words, or all)
#   scripts/bench.sh memory [--settle SECONDS] [--screenshot FILE.png]
#                                         only the running program's memory (RSS, PSS, USS of it and of WebKit's
#                                         processes), 500 entries of 1 KB, window shown, then hidden
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release

idle() {
  echo "== idle_cpu"
  bench/idle_cpu.sh "${1:-build-bench/app/quorraspindle}" 30
}

case "${1:-all}" in
  idle)
    idle "${2:-}"
    exit 0
    ;;
  pipeline)
    shift
    exec build-bench/bench/pipeline_bench "$@"
    ;;
  memory)
    shift
    exec build-bench/bench/memory_footprint "$@"
    ;;
  all) ;;
  *)
    echo "usage: scripts/bench.sh [idle [PROGRAM] | pipeline [shape...] | memory [--settle SECONDS] [--screenshot FILE.png]]" >&2
    exit 2
    ;;
esac

for b in build-bench/bench/*_bench; do
  [[ "$(basename "$b")" == pipeline_bench ]] && continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
done
echo "== pipeline_bench"
build-bench/bench/pipeline_bench
echo "== page_render"
node bench/page_render.mjs
idle
echo "== memory_footprint"
build-bench/bench/memory_footprint
