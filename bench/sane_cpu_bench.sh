#!/usr/bin/env bash
# CPU time of a page through the SANE backend, driven by Debian's scanimage writing PNM, beside
# s120-scan writing PNM for the same page on the same virtual scanner. Both count the driver,
# the virtual scanner (which runs in the scanning process) and the writing; the backend's own
# share is the difference: its reading thread and the pipe to sane_read. The goal is at most
# 1.1 times s120-scan's CPU. A benchmark: it prints its figures and never fails on them.
#
#   bench/sane_cpu_bench.sh SCANIMAGE LIBDIR MD5_STAND_IN S120_SCAN [ROUNDS] [RESOLUTION]
# LIBDIR holds the backend as libsane.so.1. ROUNDS (default 3) pages per mode, at RESOLUTION
# dpi (default 300), whole A4 pages; the best round of each counts.
set -euo pipefail
scanimage=$1
libdir=$2
md5=$3
tool=$4
rounds=${5:-3}
resolution=${6:-300}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export S120_DEVICE=sim S120_SIM_SPEED=${S120_SIM_SPEED:-64} S120_SETTINGS=/nonexistent
export S120_LOCK_NAME="s120-sane-bench-$$" S120_SIM_BUTTONS=
unset S120_SIM_STATE

# CPU seconds (user + system) of one command.
cpu() {
  /usr/bin/time -f "%U %S" -o "$out/time" "$@" >/dev/null 2>"$out/log" || {
    cat "$out/log" >&2
    return 1
  }
  awk '{ printf "%.3f\n", $1 + $2 }' "$out/time"
}
best() { sort -n | head -n 1; }

printf '%-8s %6s %12s %12s %7s\n' mode dpi "scanimage s" "s120-scan s" ratio
worst=0
for mode in Color Gray Lineart; do
  sane=$(for _ in $(seq 1 "$rounds"); do
    LD_LIBRARY_PATH=$libdir LD_PRELOAD=$md5 cpu "$scanimage" -d s120:sim --mode "$mode" \
      --resolution "$resolution" -y 297 --format=pnm -o "$out/sane.pnm"
  done | best)
  direct=$(for _ in $(seq 1 "$rounds"); do
    cpu "$tool" -d sim --mode "$mode" --resolution "$resolution" -y 297 --format pnm -o "$out/tool.pnm"
  done | best)
  cmp -s "$out/sane.pnm" "$out/tool.pnm" || true  # headers differ; the stage compares pixels
  ratio=$(awk -v a="$sane" -v b="$direct" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')
  printf '%-8s %6s %12s %12s %7s\n' "$mode" "$resolution" "$sane" "$direct" "$ratio"
  worst=$(awk -v a="$ratio" -v w="$worst" 'BEGIN { print (a > w ? a : w) }')
done
echo "highest ratio: $worst (goal: at most 1.1)"
