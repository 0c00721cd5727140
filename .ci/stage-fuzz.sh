#!/usr/bin/env bash
# Fuzzing: the scan set-up computation (request checks, scan registers, motor values, scan
# ramps) over arbitrary scan requests, built with clang's libFuzzer and the address and
# undefined-behaviour sanitizers, run for a bounded time (S120_FUZZ_SECONDS, default 60);
# then the targets over the driver's other inputs (settings file, SetMemberOfStructure
# records, SendRawDataControl records, random sequences of exports, ReadScan piece sizes against
# a running scan, the eSCL server's ScanSettings), S120_FUZZ_TARGET_SECONDS each (default 20), from
# their corpora in tests/fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${S120_FUZZ_SECONDS:-60}"
build=build-fuzz

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DS120_SANITIZE=ON -DS120_WERROR=OFF -DS120_BUILD_BENCH=OFF
targets=(settings_file_fuzz member_record_fuzz raw_record_fuzz export_sequence_fuzz read_pieces_fuzz
  escl_settings_fuzz)
cmake --build "$build" -j"$(nproc)" --target scan_request_fuzz "${targets[@]}"

# Seeds: a 300-dpi colour scan, a 1200-dpi grey scan on the slow bus, a one-bit scan.
corpus="$build/scan-request-corpus"
mkdir -p "$corpus"
z6='\x00\x00\x00\x00\x00\x00'
z10='\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
printf "\x2c\x01\x2c\x01\x58\x02\x58\x02\x58\x02\x58\x02\x03\x00\x10${z6}\x02${z10}\x2c\x01\x2c\x01\x00" \
  >"$corpus/seed-colour-300"
printf "\x00\x00\x00\x00\xf8\x09\xb6\x0d\xe0\x27\x00\x00\x02\x00\x10${z6}\x01${z10}\xb0\x04\xb0\x04\x01" \
  >"$corpus/seed-grey-1200-slow"
printf "\x0a\x00\x0a\x00\x64\x00\x64\x00\x4b\x00\x4b\x00\x00\x00\x01${z6}\x03${z10}\xe1\x00\xe1\x00\x13" \
  >"$corpus/seed-one-bit-225"

UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
  "$build/tests/fuzz/scan_request_fuzz" -max_total_time="$seconds" -max_len=43 \
  -print_final_stats=1 "$corpus"

target_seconds="${S120_FUZZ_TARGET_SECONDS:-20}"
for target in "${targets[@]}"; do
  echo "--- $target (${target_seconds} s)"
  work="$build/$target-corpus"
  mkdir -p "$work"
  # New inputs go to the work corpus; the repository's corpus is only read.
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
    "$build/tests/fuzz/$target" -max_total_time="$target_seconds" -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 "$work" "tests/fuzz/corpus/$target"
done
