#!/usr/bin/env bash
# The portable zip as a user on Windows starts it, under Wine: a new Wine prefix (a fresh
# user profile, nothing of the build on its path), the program's zip and the simulated
# device's zip unpacked into one folder on drive C:, the program started from there with no
# settings file. The window must come up, "Поиск" find the simulated device, "Подключится"
# start a session whose lines stream, and closing the window write Zelkora.ini beside the
# program. Runs on the X server of tests/support/with-x.sh (a window manager's frame is fine).
#   zip-start.sh BUILD_DIR [SCREENSHOT.png]
set -euo pipefail
build=$1
shot=${2:-}
wine=/usr/lib/wine/wine64
app_zip=$(ls "$build"/zephyrion-debugger-*-win64.zip)
sim_zip=$(ls "$build"/zephyrion-debugger-*-win64-simulated-device.zip)

work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH QT_QPA_PLATFORM
finish() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
fail() { echo "zip-start: $*" >&2; exit 1; }

"$wine" wineboot -i >/dev/null 2>&1 || true
/usr/lib/wine/wineserver -w
cp /usr/share/wine/fonts/tahoma*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true

folder="$WINEPREFIX/drive_c/Zephyrion"
mkdir -p "$work/unzip" "$folder"
unzip -q "$app_zip" -d "$work/unzip"
unzip -q "$sim_zip" -d "$work/unzip"
# Each zip holds one folder named after it.
for d in "$work"/unzip/*/; do cp -r "$d". "$folder/"; done
[ -f "$folder/zephyrion-debugger.exe" ] && [ -f "$folder/ftd2xx.dll" ] || fail "zips incomplete"
[ ! -e "$folder/Zelkora.ini" ] || fail "a settings file came with the zip"

simctl() { (cd "$folder" && "$wine" 'C:\Zephyrion\zephyrion-simctl.exe' "$@" 2>&1 | tr -d '\r'); }

(cd "$folder" && "$wine" 'C:\Zephyrion\zephyrion-debugger.exe' >"$work/program.log" 2>&1) &
program=$!
window=""
for _ in $(seq 600); do
  window=$(xdotool search --onlyvisible --name '^Zephyrion USB debugger' 2>/dev/null | head -n1) || true
  [ -n "$window" ] && break
  kill -0 "$program" 2>/dev/null || fail "the program ended: $(cat "$work/program.log")"
  sleep 0.1
done
[ -n "$window" ] || fail "no main window within 60 s"
echo "zip-start: window $(xdotool getwindowname "$window")"
sleep 1

# The client area's controls by their designed places: "Поиск" at the top, anchored left;
# "Подключится" at the bottom right (552 x 396 designed, the menu bar above).
eval "$(xdotool getwindowgeometry --shell "$window")"
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.5; }
menu=$((HEIGHT - 396))
click 409 $((menu + 14))
for _ in $(seq 100); do simctl list | grep -q 'ZD000123' && simctl status | grep -q 'opens[^0-9]*[1-9]' && break; sleep 0.1; done
simctl status | grep -q 'opens[^0-9]*[1-9]' || fail "the search never opened the simulated device: $(simctl status)"
echo "zip-start: the search opened the simulated device"

click $((WIDTH - 3 - 89)) $((HEIGHT - 48 - 16))
for _ in $(seq 100); do simctl list | grep -q ' open ' && break; sleep 0.1; done
simctl list | grep -q ' open ' || fail "no session: $(simctl list)"
sleep 3
[ -n "$shot" ] && import -window root "$shot"
simctl commands 0 | grep -q DEV_START_DEBUG || fail "no start command: $(simctl commands 0)"
echo "zip-start: a session streams"

# Alt+F4, as a user closes it: Windows turns it into WM_CLOSE.
xdotool windowactivate --sync "$window" key alt+F4
for _ in $(seq 150); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
kill -0 "$program" 2>/dev/null && fail "the program did not end when its window was closed"
grep -q '^\[COMMON\]' "$folder/Zelkora.ini" 2>/dev/null || fail "no settings written beside the program"
echo "zip-start: settings written: $(tr -d '\r' < "$folder/Zelkora.ini" | head -n3 | tr '\n' ' ')"
