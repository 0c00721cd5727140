#!/usr/bin/env bash
# The SANE backend through a real front end: Debian's own scanimage, taken from the sane-utils
# package without installing it (it depends on libsane1, which carries every SANE backend and
# is never installed or unpacked here). scanimage runs with LD_LIBRARY_PATH at a folder where
# this backend is named libsane.so.1, and with a stand-in for md5_buffer preloaded (scanimage
# takes it from libsane.so.1 and is bound immediately; the backend does not carry it).
# Checks: the device list, every option, scanimage's own backend test, pixels equal to
# s120-scan's for the same request, batches, Ctrl-C, a second scanimage while one scans, the
# tone controls, and the same under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${S120_SANE_BUILD_DIR:-build}
asan_build=${S120_SANE_ASAN_BUILD_DIR:-build-asan}
jobs=$(nproc)
jobs=$((jobs > 4 ? 4 : jobs))
work=$root/$build/sane-stage
rm -rf "$work/out" "$work/lib" "$work/etc"
mkdir -p "$work/out" "$work/lib" "$work/etc"

# --- scanimage, unpacked ---
scanimage=$work/root/usr/bin/scanimage
if [ ! -x "$scanimage" ]; then
  rm -f "$work"/sane-utils_*.deb
  if ! (cd "$work" && apt-get download sane-utils >/dev/null 2>"$work/download.log"); then
    cat "$work/download.log" >&2
    echo "SKIP: Debian's sane-utils package cannot be had here, so scanimage cannot be run"
    exit 0
  fi
  dpkg-deb -x "$work"/sane-utils_*.deb "$work/root"
fi
"$scanimage" --version >/dev/null 2>&1 || true

cmake --build "$build" -j"$jobs" --target sane-s120 s120 s120-scan s120_sane_pixels s120_md5_stand_in
ln -sf "$root/$build/sane/libsane-s120.so.1" "$work/lib/libsane.so.1"
md5=$root/$build/tests/sane/libs120_md5_stand_in.so
pixels=$root/$build/tests/sane/s120_sane_pixels
tool=$root/$build/tools/s120-scan

export S120_LOCK_NAME="s120-sane-stage-$$"
export S120_SETTINGS=/nonexistent
export S120_SIM_SPEED=8
export S120_SIM_BUTTONS=
export SANE_CONFIG_DIR=$work/etc
unset S120_DEVICE S120_SIM_STATE
printf 'sim on\nusb 0x2d5a 0x7000\n' >"$work/etc/s120.conf"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
passed=0
pass() {
  passed=$((passed + 1))
  echo "ok: $*"
}
scanimage() {
  LD_LIBRARY_PATH=$work/lib LD_PRELOAD=$md5 "$scanimage" "$@"
}
# In the background, as the process itself (env execs it), so that a signal reaches it.
scanimage_process() {
  exec env LD_LIBRARY_PATH="$work/lib" LD_PRELOAD="$md5" "$scanimage" "$@"
}

# --- the device list ---
scanimage -L >"$work/out/list.txt" 2>&1 || fail "scanimage -L: $(cat "$work/out/list.txt")"
grep -q "device \`s120:sim' is a VORTANE ZN0700 flatbed scanner" "$work/out/list.txt" ||
  fail "scanimage -L does not list s120:sim: $(cat "$work/out/list.txt")"
printf 'sim off\n' >"$work/etc/s120.conf"
scanimage -L >"$work/out/list-off.txt" 2>&1 || true
! grep -q "s120:sim" "$work/out/list-off.txt" || fail "the virtual scanner is listed while it is off"
S120_DEVICE=sim scanimage -L 2>&1 | grep -q "s120:sim" || fail "S120_DEVICE=sim does not list s120:sim"
printf 'sim on\n' >"$work/etc/s120.conf"
pass "scanimage -L lists s120:sim when it is configured or chosen, and only then"

# --- every option with its constraint ---
scanimage -d s120:sim -A >"$work/out/options.txt" 2>&1 || fail "scanimage -A: $(cat "$work/out/options.txt")"
! grep -q "invalid option" "$work/out/options.txt" || fail "$(grep "invalid option" "$work/out/options.txt")"
for expected in \
  "--mode Color|Gray|Lineart \[Color\]" \
  "--depth 8|16bit \[8\]" \
  "--resolution 75|100|150|200|300|400|600|800|1200dpi \[300\]" \
  "--preview\[=(yes|no)\] \[no\]" \
  "-l 0..216.069mm \[0\]" "-t 0..297.18mm \[0\]" \
  "-x 0..216.069mm \[216.069\]" "-y 0..297.18mm \[297.18\]" \
  "--auto-crop\[=(yes|no)\] \[no\]" \
  "--brightness -100..100% (in steps of 1) \[0\]" \
  "--contrast -100..100% (in steps of 1) \[0\]" \
  "--threshold 0..255 (in steps of 1) \[inactive\]" \
  "--custom-gamma\[=(yes|no)\] \[no\]" \
  "--gamma-vector 0..255,... (in steps of 1) \[inactive\]" \
  "--gamma-vector-r 0..255,..." "--gamma-vector-g 0..255,..." "--gamma-vector-b 0..255,..." \
  "--scan\[=(yes|no)\] \[no\] \[hardware\]" "--email\[=(yes|no)\] \[no\] \[hardware\]" \
  "--copy\[=(yes|no)\] \[no\] \[hardware\]" \
  "--lamp-off-time 0..255 (in steps of 1) \[13\]" "--calibrate \[advanced\]"; do
  grep -q -e "$expected" "$work/out/options.txt" || fail "scanimage -A lacks '$expected'"
done
scanimage -d s120:sim --mode Lineart -A 2>&1 | grep -q -e "--depth 8|16bit \[inactive\]" ||
  fail "depth is not inactive in Lineart"
pass "scanimage -A shows every option with its constraint"

# --- scanimage's own backend test ---
scanimage -d s120:sim -T -l 0 -t 0 -x 60 -y 40 --resolution 150 >"$work/out/test.txt" 2>&1 ||
  fail "scanimage -T: $(tail -n 20 "$work/out/test.txt")"
! grep -q "FAIL" "$work/out/test.txt" || fail "scanimage -T: $(grep FAIL "$work/out/test.txt")"
pass "scanimage -T passes"

# --- pixels against s120-scan's, byte for byte ---
# mode depth resolution left top width length format
cases=(
  "Color 8 150 10 20 30 15 pnm"
  "Color 16 300 5 5 20 10 png"
  "Color 8 200 0 100 25 10 tiff"
  "Gray 8 75 0 0 50 40 tiff"
  "Gray 16 600 30 40 10 5 pnm"
  "Gray 8 1200 60 60 6 3 png"
  "Lineart 1 300 10 10 40 20 png"
  "Lineart 1 1200 20 20 8 4 tiff"
  "Lineart 1 150 0 0 30 30 pnm"
)
n=0
for c in "${cases[@]}"; do
  read -r mode depth res l t x y fmt <<<"$c"
  n=$((n + 1))
  depth_option=(--depth "$depth")
  [ "$mode" = Lineart ] && depth_option=()
  a=$work/out/sane-$n.$fmt
  b=$work/out/tool-$n.$fmt
  scanimage -d s120:sim --mode "$mode" "${depth_option[@]}" --resolution "$res" \
    -l "$l" -t "$t" -x "$x" -y "$y" --format="$fmt" -o "$a" 2>"$work/out/sane-$n.log" ||
    fail "scanimage $c: $(cat "$work/out/sane-$n.log")"
  "$tool" -d sim --mode "$mode" "${depth_option[@]}" --resolution "$res" \
    -l "$l" -t "$t" -x "$x" -y "$y" --format "$fmt" -o "$b" 2>"$work/out/tool-$n.log" ||
    fail "s120-scan $c: $(cat "$work/out/tool-$n.log")"
  result=$("$pixels" same "$a" "$b") || fail "$c: $result"
  pass "$c: $result"
done

# --- a batch with a count ---
scanimage -d s120:sim --mode Gray --resolution 150 -l 10 -t 10 -x 20 -y 10 --format=pnm \
  --batch="$work/out/batch-sane-%d.pnm" --batch-count=3 >"$work/out/batch.log" 2>&1 ||
  fail "scanimage --batch: $(cat "$work/out/batch.log")"
"$tool" -d sim --mode Gray --resolution 150 -l 10 -t 10 -x 20 -y 10 --format pnm \
  --batch="$work/out/batch-tool-%d.pnm" --batch-count 3 >/dev/null 2>&1 ||
  fail "s120-scan --batch"
for page in 1 2 3; do
  result=$("$pixels" same "$work/out/batch-sane-$page.pnm" "$work/out/batch-tool-$page.pnm") ||
    fail "batch page $page: $result"
done
[ ! -e "$work/out/batch-sane-4.pnm" ] || fail "the batch has more than 3 pages"
pass "--batch with --batch-count=3: three pages, each equal to s120-scan's"

# --- the tone controls change the pixels as their curves say ---
# The grey wedge and the steps below it.
tone_window=(-l 10 -t 60 -x 190 -y 30 --resolution 75)
scanimage -d s120:sim --mode Gray "${tone_window[@]}" -o "$work/out/tone-plain.pnm" 2>/dev/null ||
  fail "plain grey scan"
scanimage -d s120:sim --mode Color "${tone_window[@]}" -o "$work/out/tone-plain-colour.pnm" 2>/dev/null ||
  fail "plain colour scan"
for tone in "Gray 30 0" "Gray 0 40" "Gray -25 -50" "Color -20 25"; do
  read -r mode brightness contrast <<<"$tone"
  suffix=""
  [ "$mode" = Color ] && suffix="-colour"
  out=$work/out/tone-$mode-$brightness-$contrast.pnm
  scanimage -d s120:sim --mode "$mode" "${tone_window[@]}" --brightness "$brightness" \
    --contrast "$contrast" -o "$out" 2>/dev/null || fail "scan with $tone"
  result=$("$pixels" curve "$mode" "$brightness" "$contrast" "$work/out/tone-plain$suffix.pnm" "$out") ||
    fail "brightness/contrast $tone: $result"
  pass "brightness $brightness, contrast $contrast ($mode): $result"
done
# Line art against the grey scan of the wedge, in a window whose width is whole bytes (2240/300
# inch, 1120 pixels at 150 dpi).
art_window=(-l 10 -t 62 -x 189.66 -y 22 --resolution 150)
scanimage -d s120:sim --mode Gray "${art_window[@]}" -o "$work/out/art-grey.pnm" 2>/dev/null ||
  fail "grey scan for the threshold"
for threshold in 128 60 200; do
  scanimage -d s120:sim --mode Lineart "${art_window[@]}" --threshold "$threshold" \
    -o "$work/out/art-$threshold.pnm" 2>/dev/null || fail "line art at $threshold"
  result=$("$pixels" threshold "$threshold" "$work/out/art-grey.pnm" "$work/out/art-$threshold.pnm") ||
    fail "threshold $threshold: $result"
  pass "threshold $threshold: $result"
done

# --- Ctrl-C mid-scan, then the next scan ---
# Whole pages in real time (about 20 s at 150 dpi), so that there is time to interrupt them.
export S120_SIM_STATE=$work/out/scanner-state
rm -f "$S120_SIM_STATE"
S120_SIM_SPEED=1 scanimage_process -d s120:sim --mode Gray --resolution 150 -o "$work/out/interrupted.pnm" \
  2>"$work/out/interrupted.log" &
scan=$!
for _ in $(seq 1 600); do
  [ "$(stat -c %s "$work/out/interrupted.pnm" 2>/dev/null || echo 0)" -gt 100000 ] && break
  sleep 0.1
done
[ "$(stat -c %s "$work/out/interrupted.pnm" 2>/dev/null || echo 0)" -gt 100000 ] ||
  fail "the scan to interrupt sent no data: $(cat "$work/out/interrupted.log")"
started=$SECONDS
kill -INT "$scan"
status=0
wait "$scan" || status=$?
[ "$status" -ne 0 ] || fail "scanimage ended with 0 after Ctrl-C"
[ $((SECONDS - started)) -lt 30 ] || fail "Ctrl-C took $((SECONDS - started)) s"
grep -q "cancelled" "$work/out/interrupted.log" || fail "no cancel reported: $(cat "$work/out/interrupted.log")"
scanimage -d s120:sim --mode Gray --resolution 150 -l 10 -t 10 -x 20 -y 10 \
  -o "$work/out/after-interrupt.pnm" 2>"$work/out/after-interrupt.log" ||
  fail "the scan after Ctrl-C: $(cat "$work/out/after-interrupt.log")"
pass "Ctrl-C mid-scan ends scanimage in $((SECONDS - started)) s, and the next scan works"

# --- a second scanimage while one scans ---
S120_SIM_SPEED=1 scanimage_process -d s120:sim --mode Gray --resolution 150 -o "$work/out/long.pnm" \
  2>"$work/out/long.log" &
scan=$!
for _ in $(seq 1 600); do
  [ "$(stat -c %s "$work/out/long.pnm" 2>/dev/null || echo 0)" -gt 100000 ] && break
  sleep 0.1
done
status=0
scanimage -d s120:sim --mode Gray --resolution 150 -x 20 -y 10 -o "$work/out/second.pnm" \
  2>"$work/out/second.log" || status=$?
kill -INT "$scan" 2>/dev/null || true
wait "$scan" || true
[ "$status" -ne 0 ] || fail "a second scanimage scanned while the first one did"
grep -q "Device busy" "$work/out/second.log" || fail "no busy message: $(cat "$work/out/second.log")"
grep -q "another program is scanning" "$work/out/second.log" ||
  fail "the busy message does not say why: $(cat "$work/out/second.log")"
pass "a second scanimage while one scans: $(grep -m1 "Device busy" "$work/out/second.log")"
unset S120_SIM_STATE

# --- cmake --install puts the backend where the dll meta-backend looks, and it runs from there ---
rm -rf "$work/prefix"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
installed=$(find "$work/prefix" -path "*/sane/libsane-s120.so.1" | head -n 1)
[ -n "$installed" ] || fail "cmake --install put no sane/libsane-s120.so.1 in place"
[ "$(cat "$work/prefix/etc/sane.d/dll.d/s120")" = s120 ] || fail "dll.d/s120 is not the one line s120"
grep -q "^sim off" "$work/prefix/etc/sane.d/s120.conf" || fail "s120.conf does not switch the virtual scanner off"
# Beside the installed folder, so that the backend's run path ($ORIGIN/..) is the one it has
# there.
mkdir -p "$work/prefix/lib/front"
ln -sf "$installed" "$work/prefix/lib/front/libsane.so.1"
S120_DEVICE=sim LD_LIBRARY_PATH=$work/prefix/lib/front LD_PRELOAD=$md5 "$scanimage" -d s120:sim \
  --resolution 150 -x 20 -y 10 -o "$work/out/installed.pnm" 2>"$work/out/installed.log" ||
  fail "the installed backend: $(cat "$work/out/installed.log")"
pass "cmake --install: $(realpath --relative-to="$work/prefix" "$installed"), etc/sane.d/dll.d/s120 and etc/sane.d/s120.conf, and the installed backend scans"

# --- CPU beside s120-scan (a benchmark: it prints, it never fails) ---
if [ "${S120_SANE_BENCH:-1}" = 1 ]; then
  bash bench/sane_cpu_bench.sh "$scanimage" "$work/lib" "$md5" "$tool" 1 150 ||
    echo "note: the CPU comparison did not run to its end"
fi

# --- under AddressSanitizer and UndefinedBehaviorSanitizer ---
if [ -d "$asan_build" ] && grep -q "S120_SANITIZE:BOOL=ON" "$asan_build/CMakeCache.txt" 2>/dev/null; then
  cmake --build "$asan_build" -j"$jobs" --target sane-s120 s120 s120_md5_stand_in
  mkdir -p "$work/asan-lib"
  ln -sf "$root/$asan_build/sane/libsane-s120.so.1" "$work/asan-lib/libsane.so.1"
  asan_runtime=$(gcc -print-file-name=libasan.so)
  asan_driver_dir=$(dirname "$(find "$root/$asan_build/src/process" -name libs120.so.1 | head -n 1)")
  exec_scanimage() { exec "$scanimage" "$@"; }
  asan() {
    # The sanitizer runtime goes first; it takes over dlopen, so libs120's folder is on the
    # library path as well as in the backend's run path.
    LD_LIBRARY_PATH=$work/asan-lib:$asan_driver_dir \
      LD_PRELOAD="$asan_runtime $root/$asan_build/tests/sane/libs120_md5_stand_in.so" \
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      LSAN_OPTIONS=suppressions=$root/tests/sane/scanimage-leaks.supp \
      "$scanimage" "$@"
  }
  asan -L >"$work/out/asan-list.txt" 2>&1 || fail "ASan scanimage -L: $(cat "$work/out/asan-list.txt")"
  grep -q "s120:sim" "$work/out/asan-list.txt" || fail "ASan: s120:sim not listed"
  asan -d s120:sim -A >/dev/null 2>"$work/out/asan-options.log" || fail "ASan -A: $(cat "$work/out/asan-options.log")"
  asan -d s120:sim -T -x 40 -y 20 --resolution 150 >"$work/out/asan-test.log" 2>&1 ||
    fail "ASan -T: $(tail -n 30 "$work/out/asan-test.log")"
  asan -d s120:sim --mode Color --depth 16 --resolution 300 -l 5 -t 5 -x 20 -y 10 --format=png \
    -o "$work/out/asan-1.png" 2>"$work/out/asan-1.log" || fail "ASan scan: $(cat "$work/out/asan-1.log")"
  result=$("$pixels" same "$work/out/asan-1.png" "$work/out/tool-2.png") || fail "ASan scan pixels: $result"
  asan -d s120:sim --mode Lineart --resolution 300 -x 40 -y 20 --batch="$work/out/asan-batch-%d.pnm" \
    --batch-count=2 >/dev/null 2>"$work/out/asan-batch.log" || fail "ASan batch: $(cat "$work/out/asan-batch.log")"
  LD_LIBRARY_PATH=$work/asan-lib:$asan_driver_dir \
    LD_PRELOAD="$asan_runtime $root/$asan_build/tests/sane/libs120_md5_stand_in.so" \
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions=$root/tests/sane/scanimage-leaks.supp \
    S120_SIM_SPEED=1 exec_scanimage -d s120:sim --mode Gray --resolution 150 -o "$work/out/asan-interrupted.pnm" \
    2>"$work/out/asan-interrupted.log" &
  scan=$!
  for _ in $(seq 1 900); do
    [ "$(stat -c %s "$work/out/asan-interrupted.pnm" 2>/dev/null || echo 0)" -gt 100000 ] && break
    sleep 0.1
  done
  kill -INT "$scan"
  wait "$scan" || true
  ! grep -q -E "ERROR: (Address|Leak)Sanitizer|runtime error" "$work/out"/asan-*.log ||
    fail "sanitizer report: $(grep -h -A20 -E "ERROR: (Address|Leak)Sanitizer|runtime error" "$work/out"/asan-*.log | head -60)"
  grep -q "cancelled" "$work/out/asan-interrupted.log" || fail "ASan Ctrl-C: $(cat "$work/out/asan-interrupted.log")"
  pass "under ASan and UBSan: -L, -A, -T, a 16-bit colour scan equal to s120-scan's, a batch, Ctrl-C"
else
  echo "note: no sanitizer build in $asan_build; the sanitizer run is left out"
fi

echo "$passed passed, 0 failed"
