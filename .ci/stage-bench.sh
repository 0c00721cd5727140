#!/usr/bin/env bash
# Runs the pixel chain benchmark of the normal build briefly: it shows that the benchmark runs
# and prints its figures; speed never fails this stage.
set -euo pipefail
cd "$(dirname "$0")/.."

bench=build/bench/s120_pixel_chain_bench
if [ ! -x "$bench" ]; then
  echo "stage-bench: $bench was not built" >&2
  exit 1
fi
"$bench" --benchmark_min_time=0.01
"build/bench/s120_virtual_scanner_bench" --benchmark_min_time=0.01
