#!/usr/bin/env bash
# The installer as a user without administrator rights runs it, under Wine in a new prefix:
# silently installed into the user's own program folder with a Start-menu entry and an
# uninstall entry, then silently uninstalled, leaving none of them.
#   installer-check.sh SETUP.exe
set -euo pipefail
setup=$1
wine=/usr/lib/wine/wine64
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "installer-check: $*" >&2; exit 1; }

"$wine" wineboot -i >/dev/null 2>&1 || true
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZephyrionUsbDebugger'
users="$WINEPREFIX/drive_c/users"

"$wine" "$setup" /S
/usr/lib/wine/wineserver -w
folder=$(find "$users" -path '*/AppData/Local/Programs/Zephyrion USB debugger' -type d | head -n1)
[ -n "$folder" ] || fail "not installed into the user's program folder"
for f in zephyrion-debugger.exe zephyrion-capture.exe Qt6Core.dll platforms/qwindows.dll \
         translations/qtbase_ru.qm uninstall.exe; do
  [ -f "$folder/$f" ] || fail "$f missing"
done
[ ! -e "$folder/ftd2xx.dll" ] || fail "a driver DLL was installed"
find "$users" -name 'Zephyrion USB debugger.lnk' | grep -q 'Start Menu' || fail "no Start-menu entry"
"$wine" reg query "$key" 2>/dev/null | grep -q DisplayName || fail "no uninstall entry"
echo "installer-check: installed for the user alone, with a Start-menu entry"

"$wine" "$folder/uninstall.exe" /S
/usr/lib/wine/wineserver -w
for _ in $(seq 50); do [ -e "$folder" ] || break; sleep 0.2; done
[ ! -e "$folder" ] || fail "left behind: $(ls "$folder")"
! find "$users" -name 'Zephyrion USB debugger.lnk' | grep -q . || fail "Start-menu entry left"
! "$wine" reg query "$key" >/dev/null 2>&1 || fail "uninstall entry left"
echo "installer-check: uninstalled without a trace"
