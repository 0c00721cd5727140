#!/usr/bin/env bash
# The arm64 build: cross-build the driver library, the virtual scanner, s120-scan, the tests
# of the driver and the pipeline and the pixel chain benchmark with Debian's aarch64-linux-gnu
# toolchain and the arm64 multiarch libraries, run the tests under qemu-aarch64 (user mode,
# without binfmt: ctest runs every program through the emulator the toolchain file names), and
# scan the virtual scanner with the arm64 tool, comparing the files byte for byte with the
# native tool's (build/, from the main build) scanning the same.
# Left out of the cross build: the eSCL server (libmicrohttpd, avahi-client), the layout scans
# and OCR (Debian's leptonica -dev package cannot be installed for two architectures at once:
# the arm64 tool refuses --auto-crop, --photos and --ocr), the areas whose tests need umockdev
# preloaded (usb, faults) or netpbm and qpdf to read files back (tools),
# the SANE tests (they load the backend into scanimage-like programs), the fuzz replays (they
# share the eSCL sources) and the ABI area; and, of the areas built, the tests that start other
# arm64 programs by name (without binfmt the kernel cannot run them) and the scene-file tests
# (the arm64 build has no libnetpbm, so its virtual scanner has the built-in chart only).
# Run from the repository root (by .ci/run, after the native stages). Any failure fails it.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)

export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $SUDO dpkg --add-architecture arm64
fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  cmake make pkg-config file crossbuild-essential-arm64 qemu-user nlohmann-json3-dev libcli11-dev \
  libusb-1.0-0-dev:arm64 libpng-dev:arm64 libtiff-dev:arm64 libjpeg-dev:arm64 zlib1g-dev:arm64 \
  libdeflate-dev:arm64 \
  libgtest-dev:arm64 libgmock-dev:arm64 libbenchmark-dev:arm64

build=build-arm64
jobs=$(nproc)
areas="api;calibration;client;image;maintenance;platform;scan;scan_path;sim;transport"

echo "=== cross-build for arm64 (warnings as errors) ==="
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DS120_WERROR=ON -DS120_BUILD_AIRSCAN=OFF -DS120_WITH_LAYOUT=OFF \
  "-DS120_TEST_AREAS=$areas"
cmake --build "$build" -j"$jobs"
file -L "$build/tools/s120-scan" | grep -q "ARM aarch64" ||
  { echo "stage-arm64: s120-scan is not an arm64 program" >&2; exit 1; }

echo "=== tests under qemu-aarch64 ==="
spawning='CrossProcess|SharedSectionTest|KilledProcessesTest|SystemLockFileTest|OtherUserAttack'
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300 \
  -E "^(($spawning)\.|SceneFileTest\.|SimEnvironment\.AProcessScannerIsBuiltFromTheEnvironment$)"

echo "=== whole virtual scans: the arm64 tool against the native one, byte for byte ==="
native=build/tools/s120-scan
if [ ! -x "$native" ]; then
  echo "stage-arm64: $native was not built" >&2
  exit 1
fi
out="$build/scans"
rm -rf "$out"
mkdir -p "$out"
export S120_DEVICE=sim S120_SIM_SPEED=8
unset S120_SIM_STATE S120_SIM_SCENE S120_SIM_BUTTONS S120_SIM_FAULTS
scan_both() {
  local name=$1
  shift
  S120_LOCK_NAME="s120-arm64-stage-native-$$" "$native" "$@" -o "$out/$name.native.pnm"
  S120_LOCK_NAME="s120-arm64-stage-arm64-$$" qemu-aarch64 "$build/tools/s120-scan" "$@" \
    -o "$out/$name.arm64.pnm"
  if ! cmp "$out/$name.native.pnm" "$out/$name.arm64.pnm"; then
    echo "stage-arm64: the arm64 scan '$name' differs from the native one" >&2
    exit 1
  fi
  echo "$name: same $(stat -c %s "$out/$name.native.pnm") bytes"
}
scan_both colour300 --mode Color --resolution 300 -x 100mm -y 40mm
scan_both grey200-16bit --mode Gray --resolution 200 --depth 16 -l 20mm -x 80mm -y 30mm
scan_both lineart600 --mode Lineart --resolution 600 -x 50mm -y 20mm
scan_both colour600-16bit --mode Color --resolution 600 --depth 16 -x 30mm -y 10mm
scan_both colour150-page --mode Color --resolution 150 --gamma 1.8

echo "=== pixel chain benchmark under qemu-aarch64 ==="
echo "(under an emulator the rates and their ratios, /plain included, are not a speed figure)"
bench="$build/bench/s120_pixel_chain_bench"
qemu-aarch64 "$bench" --benchmark_repetitions=1 --benchmark_min_time=0.01 \
  --benchmark_filter='BM_PixelChain|BM_Lookup'

echo "=== pixel chain: guest instructions per block under qemu-aarch64 ==="
# A block's instructions: a run of two blocks less a run of one (the set-up and the first
# block's preparations cancel out), counted from qemu's log through a pipe, not a file.
guest_instructions() {
  local fifo
  fifo=$(mktemp -u "$PWD/$build/qemu-log.XXXXXX")
  mkfifo "$fifo"
  awk -f bench/count_guest_instructions.awk "$fifo" &
  local counter=$!
  qemu-aarch64 -d in_asm,exec,nochain -D "$fifo" "$bench" "$@" >/dev/null
  wait "$counter"
  rm -f "$fifo"
}
block_instructions() {
  local one two
  one=$(guest_instructions --one-pass="$1" --blocks=1)
  two=$(guest_instructions --one-pass="$1" --blocks=2)
  echo $((two - one))
}
printf '%-22s %16s %16s %12s\n' mode "plain instr" "neon instr" "neon/plain"
for mode in colour300_8bit_full grey600_8bit_to400 colour1200_16bit onebit300; do
  plain=$(block_instructions "$mode/baseline")
  neon=$(block_instructions "$mode/neon")
  printf '%-22s %16d %16d %12s\n' "$mode" "$plain" "$neon" \
    "$(awk -v n="$neon" -v p="$plain" 'BEGIN { printf "%.3f", n / p }')"
done

echo "=== stage-arm64 took $(($(date +%s) - started)) s ==="
