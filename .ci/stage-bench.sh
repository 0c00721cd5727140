#!/usr/bin/env bash
# Runs the benchmarks of the normal build briefly (the whole-scan one on a 20 mm strip of each
# mode): it shows that they run and print their figures; speed never fails this stage.
set -euo pipefail
cd "$(dirname "$0")/.."

bench=build/bench/s120_pixel_chain_bench
if [ ! -x "$bench" ]; then
  echo "stage-bench: $bench was not built" >&2
  exit 1
fi
"$bench" --benchmark_repetitions=1 --benchmark_min_time=0.01
"build/bench/s120_virtual_scanner_bench" --benchmark_min_time=0.01
"build/bench/s120_whole_scan_bench" --length-mm=20 --rounds=1
# What --auto-crop, --photos and --ocr find on scenes of known corners and words.
"build/bench/s120_glass_layout_bench"
