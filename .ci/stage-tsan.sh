#!/usr/bin/env bash
# The threaded parts under ThreadSanitizer: the virtual clock and threads, the device lock, and
# everything else that runs on several threads.
set -euo pipefail
jobs=$(nproc)
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DS120_WERROR=ON -DS120_TSAN=ON \
  -DS120_BUILD_BENCH=OFF
cmake --build build-tsan -j"$jobs"
# Left out here: the eSCL test of clients vanishing, whose jobs must finish within a job time-out
# of 2 s of real time, which ThreadSanitizer's slowdown can exceed (the normal and the
# AddressSanitizer runs have it).
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" \
  -E '^Server\.ClientsVanishingAtEveryPhaseNeitherLockTheScannerNorLeak$'
