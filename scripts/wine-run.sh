#!/usr/bin/env bash
# Runs a Windows program of the windows build under Wine: a prefix of the build's own,
# made on first use (with a Tahoma-metric font, so that the window's font is not a serif),
# Qt's and MinGW's DLLs on its path, and the simulated device's folder for the suites that
# link it. CMake runs the test programs through this script.
#
#   ZEPHYRION_QT_WINDOWS   Qt for Windows (scripts/build-qt-windows.sh prints it)
#   ZEPHYRION_WINE_BUILD   the build folder (default: build/windows beside this script)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZEPHYRION_WINE_BUILD:-$here/build/windows}
wine=/usr/lib/wine/wine64

export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts: the programs need neither.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# Qt's platform for Windows programs: the X server's own name means nothing to them.
case "${QT_QPA_PLATFORM:-}" in
  "" | xcb*) export QT_QPA_PLATFORM=windows ;;
esac
# Qt's offscreen platform takes its fonts from a folder: Wine's own, which hold Tahoma's
# metrics, as the window platform finds them.
case "${QT_QPA_PLATFORM:-}" in
  offscreen*) export QT_QPA_FONTDIR=${QT_QPA_FONTDIR:-Z:/usr/share/wine/fonts} ;;
esac
# Wine keeps the Linux side's QT_ variables from Windows programs, except under its own
# prefix: WINEQT_X reaches them as QT_X.
while IFS= read -r name; do
  export "WINE$name=${!name}"
done < <(compgen -e | grep '^QT_' || true)

if [ ! -f "$WINEPREFIX/.zephyrion-ready" ]; then
  mkdir -p "$WINEPREFIX"
  # One maker at a time: suites start in parallel.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/.zephyrion-ready" ]; then
    "$wine" wineboot -i >/dev/null 2>&1 || true
    /usr/lib/wine/wineserver -w || true
    fonts="$WINEPREFIX/drive_c/windows/Fonts"
    mkdir -p "$fonts"
    for f in /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf; do
      [ -f "$f" ] && cp "$f" "$fonts/"
    done
    touch "$WINEPREFIX/.zephyrion-ready"
  fi
  flock -u 9
fi

winpath() { printf 'Z:%s' "${1//\//\\}"; }
paths=()
[ -n "${ZEPHYRION_QT_WINDOWS:-}" ] && paths+=("$(winpath "$ZEPHYRION_QT_WINDOWS/bin")")
for dir in /usr/lib/gcc/x86_64-w64-mingw32/*-posix /usr/x86_64-w64-mingw32/lib "$build/sim"; do
  [ -d "$dir" ] && paths+=("$(winpath "$dir")")
done
WINEPATH=$(IFS=';'; echo "${paths[*]}")
export WINEPATH

exec "$wine" "$@"
