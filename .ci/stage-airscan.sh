#!/usr/bin/env bash
# s120-airscan with real eSCL clients: Debian's sane-airscan backend driven by Debian's
# scanimage, over loopback, against the virtual scanner. scanimage comes out of the sane-utils
# package, unpacked into the build folder and never installed (its package would pull in
# libsane1, which must never be on this machine); it is linked against libsane.so.1, so it runs
# with a folder where sane-airscan's backend library goes by that name, and with a stand-in of
# md5_buffer preloaded (tests/airscan/md5_stand_in.c).
#
# - scanimage -L lists the server configured in airscan.conf;
# - colour and grey scans at several resolutions, with PNG transfer (the server offering PNG
#   only) equal pixel for pixel to s120-scan's scan of the same window, and with JPEG transfer
#   (the server offering JPEG only) within JPEG's error;
# - discovery: in a network namespace of its own, with a private D-Bus and avahi-daemon, the
#   server announces itself and scanimage -L finds it without any configured device (skipped
#   with a message where the namespace or the daemons cannot run).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build="${S120_BUILD_DIR:-build}"
work="$root/build-airscan-clients"
server="$root/$build/airscan/s120-airscan"
tool="$root/$build/tools/s120-scan"
compare="$root/$build/tests/airscan/s120_png_compare"
for program in "$server" "$tool" "$compare"; do
  [ -x "$program" ] || { echo "missing $program: build first (.ci/setup)"; exit 1; }
done

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
if installed libsane1 || installed sane-utils; then
  echo "libsane1 or sane-utils is installed: remove them; only sane-airscan may be installed"
  exit 1
fi
backend=/usr/lib/x86_64-linux-gnu/sane/libsane-airscan.so.1
[ -e "$backend" ] || backend=$(dpkg -L sane-airscan | grep 'libsane-airscan.so.1$' | head -n 1)

rm -rf "$work"
mkdir -p "$work/lib" "$work/conf" "$work/out"
(cd "$work" && apt-get download sane-utils >/dev/null 2>&1) || {
  echo "cannot download sane-utils"; exit 1; }
dpkg-deb -x "$work"/sane-utils_*.deb "$work/sane-utils"
scanimage="$work/sane-utils/usr/bin/scanimage"
ln -s "$backend" "$work/lib/libsane.so.1"
cc -shared -fPIC -O2 -o "$work/lib/libmd5-stand-in.so" tests/airscan/md5_stand_in.c

export S120_SIM_SPEED=8 S120_SIM_NOISE=0 S120_LOCK_NAME="s120-airscan-stage-$$"
export S120_SETTINGS=/nonexistent/settings.reg
unset S120_DEVICE
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap stop_server EXIT

# Starts the virtual scanner's worker on a free loopback port; sets $port.
start_server() {
  local log="$work/server-$1.log"
  "$server" --worker sim --listen 127.0.0.1:0 --no-announce --formats "$1" 2>"$log" &
  server_pid=$!
  port=""
  for _ in $(seq 1 300); do
    port=$(sed -n 's|.*at http://127.0.0.1:\([0-9]*\)/eSCL$|\1|p' "$log" | head -n 1)
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$log"; echo "the server did not start"; exit 1; }
  for _ in $(seq 1 300); do
    curl -s "http://127.0.0.1:$port/eSCL/ScannerStatus" | grep -q '<pwg:State>Idle' && return 0
    sleep 0.2
  done
  echo "the scanner did not become idle"; exit 1
}

run_scanimage() {
  SANE_CONFIG_DIR="$work/conf" LD_LIBRARY_PATH="$work/lib" \
    LD_PRELOAD="$work/lib/libmd5-stand-in.so" timeout 300 "$scanimage" "$@"
}

configure_device() {
  cat >"$work/conf/airscan.conf" <<CONF
[devices]
"S120 stage" = http://127.0.0.1:$1/eSCL
[options]
discovery = disable
CONF
}

device='e0:S120 stage'
scans=("Color 75" "Color 150" "Color 300" "Gray 100" "Gray 200" "Gray 600")
window=(-l 20 -t 25 -x 30 -y 20)
failures=0

for transfer in png jpeg; do
  echo "--- $transfer transfer"
  start_server "$transfer"
  configure_device "$port"
  listing=$(run_scanimage -L 2>/dev/null)
  echo "$listing"
  grep -q "$device" <<<"$listing" || { echo "scanimage -L does not list the server"; exit 1; }
  modes=$(run_scanimage -d "$device" -A 2>/dev/null | grep -- '--mode' || true)
  if ! grep -q Lineart <<<"$modes"; then
    echo "note: this sane-airscan offers no line-art mode ($modes);" \
      "line art is covered by the server's own tests (BlackAndWhite1)"
  fi
  for scan in "${scans[@]}"; do
    read -r mode dpi <<<"$scan"
    name="$transfer-$mode-$dpi"
    run_scanimage -d "$device" --mode "$mode" --resolution "$dpi" "${window[@]}" \
      --format=png -o "$work/out/$name.png" 2>"$work/out/$name.log" ||
      { cat "$work/out/$name.log"; echo "FAIL $name: scanimage failed"; failures=$((failures + 1)); continue; }
    # The same request for s120-scan: the window the server was asked for, which the server
    # logs in 1/300 inch, given in millimetres that come back to the same 1/300 inch.
    read -r left top width length < <(sed -n \
      's|.*window \([0-9]*\),\([0-9]*\) \([0-9]*\)x\([0-9]*\) (1/300 inch).*|\1 \2 \3 \4|p' \
      "$work/server-$transfer.log" | tail -n 1)
    mm() { awk -v u="$1" 'BEGIN { printf "%.4f", u * 25.4 / 300 }'; }
    reference="$work/out/reference-$mode-$dpi-$left-$top-$width-$length.png"
    if [ ! -e "$reference" ]; then
      "$tool" --mode "$mode" --resolution "$dpi" -l "$(mm "$left")" -t "$(mm "$top")" \
        -x "$(mm "$width")" -y "$(mm "$length")" -o "$reference" -d sim \
        2>"$work/out/reference-$mode-$dpi.log" || { cat "$work/out/reference-$mode-$dpi.log"; exit 1; }
    fi
    # sane-airscan works out the picture's size from the window in millimetres and may pad a
    # last column or line of its own: the common part is compared (margin 1).
    if [ "$transfer" = png ]; then bounds=(0 0 1); else bounds=(2.5 96 1); fi
    if result=$("$compare" "$work/out/$name.png" "$reference" "${bounds[@]}"); then
      echo "ok   $name: $result"
    else
      echo "FAIL $name: $result (bounds ${bounds[*]})"
      failures=$((failures + 1))
    fi
  done
  stop_server
done

echo "--- discovery through avahi-daemon"
cat >"$work/discovery.sh" <<'INNER'
set -euo pipefail
work=$1 server=$2 scanimage=$3
ip link set lo up && ip link set lo multicast on
mount -t tmpfs tmpfs /run 2>/dev/null || true
mkdir -p /run/avahi-daemon /run/dbus
cat >"$work/dbus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/> <allow own="*"/>
    <allow send_type="method_call"/> <allow send_type="signal"/>
    <allow send_type="method_return"/> <allow send_type="error"/>
    <allow receive_type="method_call"/> <allow receive_type="signal"/>
    <allow receive_type="method_return"/> <allow receive_type="error"/>
  </policy>
</busconfig>
CONF
cat >"$work/avahi.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
[publish]
publish-workstation=no
publish-hinfo=no
CONF
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system_bus_socket"
dbus-daemon --config-file="$work/dbus.conf" --fork --print-pid >"$work/dbus.pid"
avahi-daemon -f "$work/avahi.conf" --no-drop-root --no-chroot --no-rlimits >"$work/avahi.log" 2>&1 &
avahi=$!
"$server" --worker sim --listen 127.0.0.1:0 --name "S120 discovered" 2>"$work/announce.log" &
worker=$!
found=1
for _ in $(seq 1 100); do
  grep -q "announced as" "$work/announce.log" && { found=0; break; }
  sleep 0.2
done
if [ $found -eq 0 ]; then
  cat >"$work/conf/airscan.conf" <<CONF
[options]
discovery = enable
CONF
  found=1
  for _ in $(seq 1 5); do
    listing=$(SANE_CONFIG_DIR="$work/conf" LD_LIBRARY_PATH="$work/lib" \
      LD_PRELOAD="$work/lib/libmd5-stand-in.so" timeout 60 "$scanimage" -L 2>/dev/null || true)
    if grep -q "S120 discovered" <<<"$listing"; then echo "$listing"; found=0; break; fi
    sleep 1
  done
fi
cat "$work/announce.log"
kill $worker $avahi 2>/dev/null || true
wait $worker $avahi 2>/dev/null || true
kill "$(cat "$work/dbus.pid")" 2>/dev/null || true
exit $found
INNER
if ! command -v avahi-daemon >/dev/null || ! command -v dbus-daemon >/dev/null ||
  ! unshare -n -m --propagation private true 2>/dev/null; then
  echo "skipped: avahi-daemon, dbus-daemon or a private network namespace is not available here"
elif timeout 120 unshare -n -m --propagation private \
  bash "$work/discovery.sh" "$work" "$server" "$scanimage"; then
  echo "ok   discovery: scanimage -L found the announced scanner"
else
  echo "FAIL discovery: the announced scanner was not found"
  failures=$((failures + 1))
fi

if installed libsane1; then
  echo "libsane1 got installed during the stage"; exit 1
fi
echo "$(( ${#scans[@]} * 2 + 1 - failures )) passed, $failures failed"
[ "$failures" -eq 0 ]
