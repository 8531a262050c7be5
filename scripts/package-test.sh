#!/usr/bin/env bash
# Builds the Debian packages (the `package` preset) and checks them as a user gets them:
# lintian, the desktop entry and AppStream metadata, the user package's file list, and the
# program started from the unpacked package on an X server of its own, with a fresh home.
#   scripts/package-test.sh [--screenshot FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=$source_dir/build/package

say() { printf 'package-test: %s\n' "$*"; }
fail() {
  printf 'package-test: FAIL: %s\n' "$*" >&2
  exit 1
}

# ---- The part that runs on the X server (started again by with-x.sh below)
if [ "${1:-}" = "--on-x" ]; then
  scratch=$2 shot=$3
  unpacked=$scratch/root
  private=$unpacked/usr/lib/zephyrion-debugger
  home=$scratch/home
  # A user as installed programs meet one: not root, so the program's folder is not
  # writable and the settings must go to the configuration folder.
  as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    chown -R 65534:65534 "$home" "$scratch/run"
  fi
  say "starting $unpacked/usr/bin/zephyrion-debugger (a link) with HOME=$home"
  env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb LANG=C.UTF-8 HOME="$home" \
    XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$scratch/run" \
    "${as_user[@]}" "$unpacked/usr/bin/zephyrion-debugger" >"$scratch/program.log" 2>&1 &
  pid=$!
  stop() { kill -KILL "$pid" 2>/dev/null || true; }
  trap stop EXIT

  say "check: a window with the caption 'Zephyrion USB debugger 1.1.0' appears"
  timeout 30 xdotool search --sync --name '^Zephyrion USB debugger 1\.1\.0$' >"$scratch/window" ||
    fail "no window with that caption within 30 s; the program said: $(cat "$scratch/program.log")"

  say "check: the process maps the tty driver beside the real program ($private/libftd2xx.so)"
  grep -qF " $private/libftd2xx.so" "/proc/$pid/maps" ||
    fail "libftd2xx.so beside the program is not mapped; the driver libraries mapped: $(grep -F libftd2xx "/proc/$pid/maps" || echo none)"

  say "the program runs as uid $(awk '/^Uid:/ { print $2 }' "/proc/$pid/status")"

  # The status line is painted text: it is read back from a screenshot of the window.
  sleep 1
  eval "$(xdotool getwindowgeometry --shell "$(head -n1 "$scratch/window")")"
  import -window root "$scratch/root.png"
  convert "$scratch/root.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shot"
  say "check: the window says 'Устройство отключено' (read from a screenshot by OCR)"
  convert "$shot" -resize 300% -colorspace Gray "$scratch/ocr.png"
  tesseract "$scratch/ocr.png" "$scratch/ocr" -l rus >/dev/null 2>&1 || fail "tesseract failed"
  grep -q 'Устройство отключено' "$scratch/ocr.txt" ||
    fail "'Устройство отключено' not found on the screen; OCR read: $(tr -s '\n' ' ' <"$scratch/ocr.txt")"
  say "OCR read: $(tr -s '\n' ' ' <"$scratch/ocr.txt")"

  say "check: SIGTERM closes the window as its close box does, exit code 0"
  kill -TERM "$pid"
  status=0
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "still running 10 s after SIGTERM"
  wait "$pid" || status=$?
  trap - EXIT
  [ "$status" -eq 0 ] || fail "exit code $status; the program said: $(cat "$scratch/program.log")"

  settings=$home/.config/zephyrion-debugger/Zelkora.ini
  say "check: the settings were written to $settings, and nothing beside the program"
  [ -f "$settings" ] || fail "no $settings"
  for key in '^\[COMMON\]' '^MainForm=' '^AutoFind=0' '^\[SOURCE\]' '^DATA_SEND=1'; do
    grep -q "$key" "$settings" || fail "$settings lacks $key"
  done
  [ ! -e "$private/Zelkora.ini" ] || fail "a settings file was written beside the program"
  exit 0
fi

shot_out=""
if [ "${1:-}" = "--screenshot" ]; then shot_out=$(realpath "$2"); fi

say "building the packages (preset 'package')"
cmake --preset package >/dev/null
cmake --build --preset package
rm -f "$build"/*.deb
cpack --preset package >"$build/cpack.log" 2>&1 || {
  cat "$build/cpack.log" >&2
  fail "cpack failed"
}
version=$(sed -n 's/^project(ZephyrionDebugger VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
user_deb=$build/zephyrion-debugger_${version}_${arch}.deb
sim_deb=$build/zephyrion-debugger-sim_${version}_${arch}.deb
for deb in "$user_deb" "$sim_deb"; do [ -f "$deb" ] || fail "cpack made no $deb"; done
say "made $(basename "$user_deb") and $(basename "$sim_deb")"

say "check: lintian passes both packages (errors and warnings not overridden fail)"
lintian --fail-on error,warning --display-level '>=warning' "$user_deb" "$sim_deb" ||
  fail "lintian found errors or warnings (above)"
say "lintian: clean"

scratch=$(mktemp -d)
cleanup() {
  chmod -R u+w "$scratch" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
chmod 755 "$scratch"
dpkg-deb -x "$user_deb" "$scratch/root"
dpkg-deb -x "$sim_deb" "$scratch/sim"

say "check: the user package's file list"
dpkg-deb -c "$user_deb" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' | sort >"$scratch/files"
expected=(
  /usr/bin/zephyrion-debugger
  /usr/lib/zephyrion-debugger/zephyrion-debugger
  /usr/lib/zephyrion-debugger/libftd2xx.so
  /usr/share/applications/org.zephyrion.debugger.desktop
  /usr/share/metainfo/org.zephyrion.debugger.metainfo.xml
  /usr/share/icons/hicolor/scalable/apps/zephyrion-debugger.svg
  /usr/share/man/man1/zephyrion-debugger.1.gz
  /usr/share/doc/zephyrion-debugger/copyright
  /usr/share/doc/zephyrion-debugger/changelog.gz
)
for size in 16 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/zephyrion-debugger.png")
done
# The capture command comes along once the tree builds it.
if [ -x "$build/bin/zephyrion-capture" ]; then
  expected+=(/usr/bin/zephyrion-capture /usr/lib/zephyrion-debugger/zephyrion-capture)
  [ -f tools/capture/zephyrion-capture.1 ] && expected+=(/usr/share/man/man1/zephyrion-capture.1.gz)
  [ -f tools/capture/zephyrion-capture@.service ] &&
    expected+=("/lib/systemd/system/zephyrion-capture@.service")
fi
for file in "${expected[@]}"; do
  grep -qxF "$file" "$scratch/files" || fail "the user package lacks $file"
done
# Every file (not folder) in the package must be one of the expected ones.
while read -r file; do
  [ -d "$scratch/root$file" ] && continue
  printf '%s\n' "${expected[@]}" | grep -qxF "$file" || fail "the user package holds an unexpected $file"
done <"$scratch/files"
if grep -Ei 'test|bench|fuzz|sim|ttybed|umockdev' "$scratch/files"; then
  fail "test, benchmark or simulated-device files in the user package (above)"
fi
[ "$(readlink "$scratch/root/usr/bin/zephyrion-debugger")" = ../lib/zephyrion-debugger/zephyrion-debugger ] ||
  fail "/usr/bin/zephyrion-debugger is not the relative link to the program"
# The simulated driver exports its control calls; the tty driver has none.
if nm -D --defined-only "$scratch/root/usr/lib/zephyrion-debugger/libftd2xx.so" | grep -q ' zsim_'; then
  fail "the user package's libftd2xx.so is the simulated device"
fi
say "user package: ${#expected[@]} files, as expected; no test, benchmark or simulated-device files"

say "check: the development package holds the simulated device and its control command"
for file in /usr/lib/zephyrion-debugger/sim/libftd2xx.so /usr/lib/zephyrion-debugger/sim/zephyrion-simctl; do
  [ -f "$scratch/sim$file" ] || fail "zephyrion-debugger-sim lacks $file"
done

say "check: desktop-file-validate and appstreamcli validate --no-net"
desktop-file-validate "$scratch/root/usr/share/applications/org.zephyrion.debugger.desktop" ||
  fail "desktop-file-validate"
appstreamcli validate --no-net "$scratch/root/usr/share/metainfo/org.zephyrion.debugger.metainfo.xml" ||
  fail "appstreamcli validate"

# The installed program's folder belongs to root and nobody else may write it.
chmod -R a-w "$scratch/root/usr/lib/zephyrion-debugger"
mkdir -m 700 "$scratch/home" "$scratch/run"
tests/support/with-x.sh -- "$0" --on-x "$scratch" "$scratch/installed.png"
if [ -n "$shot_out" ]; then cp "$scratch/installed.png" "$shot_out"; fi
say "all checks passed"
