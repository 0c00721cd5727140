#!/usr/bin/env bash
# Installs the build into a staging prefix and uses it as a Debian user would: every piece is
# where it belongs, a C program builds against the installed files with pkg-config alone and
# runs, and the installed tool finds the installed driver.
set -euo pipefail
build_dir=$1
client_source=$2
# Flags the library was built with that its users must share (the sanitizers' runtimes).
extra_flags=${3:-}
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT

cmake --install "$build_dir" --prefix "$staging" > "$staging/install.log" 2>&1

fail() { echo "install test: $*" >&2; exit 1; }
[ -x "$staging/bin/s120-scan" ] || fail "no tool in bin/"
[ -f "$staging/include/s120/s120.h" ] || fail "no header in include/s120/"
[ -f "$staging/share/man/man1/s120-scan.1" ] || fail "no manual page in share/man/man1/"
[ -f "$staging/lib/udev/rules.d/60-s120.rules" ] || fail "no udev rule in lib/udev/rules.d/"
[ -f "$staging/lib/tmpfiles.d/s120.conf" ] || fail "no tmpfiles.d entry in lib/tmpfiles.d/"
# Under a prefix udev does not read, the install says so and what to do.
grep -q "where udev may not read it" "$staging/install.log" || fail "no notice about the udev rule"
grep -q "systemd-tmpfiles --create $staging/lib/tmpfiles.d/s120.conf" "$staging/install.log" ||
  fail "no notice about the lock file"
pc=$(find "$staging" -name s120.pc)
[ -n "$pc" ] || fail "no pkg-config file"
libdir=$(dirname "$(dirname "$pc")")
[ -L "$libdir/libs120.so" ] || fail "no development link libs120.so in $libdir"
[ -f "$libdir/libs120.so.1" ] || fail "no libs120.so.1 in $libdir"
soname=$(objdump -p "$libdir/libs120.so.1" | awk '/SONAME/ {print $2}')
[ "$soname" = "libs120.so.1" ] || fail "soname is '$soname'"

export PKG_CONFIG_PATH="$(dirname "$pc")"
# shellcheck disable=SC2086
cc -std=c11 -Wall -Werror $extra_flags -o "$staging/client" "$client_source" \
  $(pkg-config --cflags --libs s120)
export S120_DEVICE=sim S120_SETTINGS=/nonexistent S120_LOCK_NAME="s120-install-test-$$"
out=$(LD_LIBRARY_PATH="$libdir" "$staging/client")
[ "$out" = "model ZN0700" ] || fail "client printed '$out'"

# The installed tool finds the installed library without any library path.
info=$(env -u LD_LIBRARY_PATH "$staging/bin/s120-scan" --info)
echo "$info" | grep -q "model:       ZN0700" || fail "installed tool: $info"
if command -v groff > /dev/null; then
  warnings=$(groff -man -Tutf8 -ww -z "$staging/share/man/man1/s120-scan.1" 2>&1)
  [ -z "$warnings" ] || fail "manual page: $warnings"
fi
echo "install test: passed"
