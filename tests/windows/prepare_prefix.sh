#!/bin/sh
# Makes the private Wine prefix of the Windows tests and writes their registry settings.
#   prepare_prefix.sh <wine-run>
set -eu
run="$1"

"$run" wineboot -i >/dev/null 2>&1 || "$run" wineboot -i

key='HKLM\SOFTWARE\Norvane\Tiverel\RegModify'
tests='HKLM\SOFTWARE\S120Tests'
"$run" reg delete "$key" /f >/dev/null 2>&1 || true
"$run" reg delete "$tests" /f >/dev/null 2>&1 || true

add() {
  "$run" reg add "$1" /v "$2" /t REG_SZ /d "$3" /f >/dev/null
}
add "$key" Work 1
add "$key" 168 200
add "$key" '1d4~1d7' -1
add "$key" '160~161' 4660
add "$key" B2 '  +7 apples'
add "$key" Long "$(printf 'x%.0s' $(seq 1 1500))"
add "$tests\\WorkOff\\SOFTWARE\\Norvane\\Tiverel\\RegModify" Work 0
add "$tests\\WorkOff\\SOFTWARE\\Norvane\\Tiverel\\RegModify" 168 200
"$run" reg add "$tests\\Empty\\SOFTWARE\\Norvane\\Tiverel\\RegModify" /f >/dev/null

# The settings are in place once reg reads them back.
"$run" reg query "$key" /v 168 | grep -q 200
