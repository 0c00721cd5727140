#!/usr/bin/env bash
# The Windows build: cross-build s120.dll and its Windows tests with Debian's mingw-w64 i686
# toolchain, check the DLL's image (format, export table, imports, shared section), and run
# the Windows tests under Wine in a private prefix inside the build directory.
# Run from the repository root (by .ci/run, after the native stages). Any failure fails it.
set -euo pipefail
cd "$(dirname "$0")/.."

export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# Wine's 32-bit half comes from the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  cmake make binutils-mingw-w64-i686 g++-mingw-w64-i686-posix mingw-w64-i686-dev googletest \
  wine wine32:i386

build=build-win32
jobs=$(nproc)
export WINEPREFIX="$PWD/$build/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all

# The prefix's wine server is ours: stop it when the stage ends, however it ends.
stop_wineserver() {
  if [ -d "$WINEPREFIX" ]; then wineserver -k >/dev/null 2>&1 || true; fi
}
trap stop_wineserver EXIT

echo "=== cross-build for 32-bit Windows (warnings as errors) ==="
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DS120_WERROR=ON
cmake --build "$build" -j"$jobs"

echo "=== s120.dll: format, export table, imports, shared section ==="
ctest --test-dir "$build" --output-on-failure -R '^windows\.dll_image$'

echo "=== Windows tests under Wine ==="
ctest --test-dir "$build" --output-on-failure -j"$jobs"
