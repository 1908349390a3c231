#!/usr/bin/env bash
# Builds and runs the benchmarks (never part of the tests).
#   scripts/bench.sh                      every benchmark
#   scripts/bench.sh pipeline [shape...]  the text pipeline (is_sensitive, classify, clean) on 10 MiB texts of the
#                                         worst shapes: time and extra peak memory of each (shapes whose name holds
#                                         one of the given words, or all)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release
if [[ "${1:-}" == pipeline ]]; then
  shift
  exec build-bench/bench/pipeline_bench "$@"
fi
for b in build-bench/bench/*_bench; do
  [[ "$(basename "$b")" == pipeline_bench ]] && continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
done
echo "== pipeline_bench"
build-bench/bench/pipeline_bench
echo "== page_render"
node bench/page_render.mjs
