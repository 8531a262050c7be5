#!/usr/bin/env bash
# The demo as ./run.sh starts it (scripts/demo.sh), on an X server (tests/support/with-x.sh):
# the simulated device unplugged and plugged again from outside with zephyrion-simctl, and
# the window noticing both by itself, with automatic search on; then the demo ended as a
# user ends it (Ctrl+C in its terminal, or the window's close box under a window manager)
# with nothing left running or lying about.
#   demo-notices.sh BIN [ctrl-c|close] [SCREENSHOT]
# BIN is a build's bin folder; the program is copied into a folder of its own, so that its
# settings land there. The window's status line is read back by OCR; the device's own log
# says when the program read its version.
set -euo pipefail
bin=$(cd "$1" && pwd)
ending=${2:-ctrl-c}
shot=${3:-}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

say() { printf 'demo-notices: %s\n' "$*"; }
fail() {
  printf 'demo-notices: FAIL: %s\n' "$*" >&2
  [ -f "$work/program.log" ] && sed 's/^/  program: /' "$work/program.log" >&2
  exit 1
}
for tool in tesseract xdotool import convert perl; do
  command -v "$tool" >/dev/null || { say "SKIP: $tool missing"; exit 77; }
done
[ -x "$bin/zephyrion-simbed-run" ] || { say "SKIP: $bin/zephyrion-simbed-run not built"; exit 77; }

work=$(mktemp -d)
pgid=""
finish() {
  [ -n "$pgid" ] && kill -KILL -- "-$pgid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
# Private folders: the bed's and the runtime folder's leftovers are looked for there, and
# the single-instance name and the control socket meet no other test's.
export TMPDIR=$work/tmp XDG_RUNTIME_DIR=$work/run
export ZEPHYRION_SIM_SOCKET=$XDG_RUNTIME_DIR/zephyrion-sim.sock
mkdir "$TMPDIR" && mkdir -m 700 "$XDG_RUNTIME_DIR"
demo=$work/demo
mkdir "$demo"
cp "$bin/zephyrion-debugger" "$demo/"
ln -s "$bin/libftd2xx.so" "$bin/zephyrion-simbed-run" "$demo/"
simctl() { "$bin/zephyrion-simctl" "$@"; }

# As a terminal starts a job in the foreground: a process group of its own, with SIGINT
# at its default (a script's background job would have it ignored).
setsid perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV' "$source_dir/scripts/demo.sh" "$demo" \
  >"$work/program.log" 2>&1 &
pgid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Zephyrion USB debugger' | head -n1) ||
  fail "no window within 30 s"

versionReads() { simctl commands 0 2>/dev/null | grep -c '^FL_READ_VERSION\$$' || true; }
versionReadsAre() { [ "$(versionReads)" = "$1" ]; }
await() {  # await SECONDS DESCRIPTION COMMAND...
  local deadline=$((SECONDS + $1)) what=$2
  shift 2
  while [ "$SECONDS" -lt "$deadline" ]; do
    "$@" && return 0
    sleep 0.2
  done
  [ -f "$work/ocr.txt" ] && what="$what; OCR read: $(ocrRead)"
  fail "$what"
}
statusReads() {  # the window's text, by OCR, holds $1
  eval "$(xdotool getwindowgeometry --shell "$window")"
  import -window root "$work/root.png"
  convert "$work/root.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$work/window.png"
  convert "$work/window.png" -resize 300% -colorspace Gray "$work/ocr.png"
  tesseract "$work/ocr.png" "$work/ocr" -l rus >/dev/null 2>&1 || return 1
  grep -q "$1" "$work/ocr.txt"
}
ocrRead() { tr -s '\n' ' ' <"$work/ocr.txt"; }

say "the device is found at start"
await 20 "the program did not read the version once" versionReadsAre 1
await 10 "'Устройство подключено' not shown at start" \
  statusReads 'Устройство подключено'

say "zephyrion-simctl unplug 0: the window says so"
simctl unplug 0 >/dev/null
await 10 "the unplug was not noticed: 'Устройство отключено' not shown" \
  statusReads 'Устройство отключено'

say "zephyrion-simctl plug 0: the window finds it again, reads its version and says so"
simctl plug 0 >/dev/null
await 10 "the plug was not noticed: the version was not read again" versionReadsAre 2
await 10 "'Устройство подключено' not shown after the plug" \
  statusReads 'Устройство подключено'
[ -n "$shot" ] && cp "$work/window.png" "$shot"

case $ending in
  ctrl-c)
    say "Ctrl+C in the demo's terminal ends it"
    kill -INT -- "-$pgid"
    ;;
  close)
    say "the window's close box ends it (Alt+F4 through the window manager)"
    xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
    ;;
esac
for _ in $(seq 100); do
  pgrep -g "$pgid" >/dev/null || break
  sleep 0.1
done
left=$(pgrep -a -g "$pgid" || true)
[ -z "$left" ] || fail "still running 10 s later: $left"
wait "$pgid" || fail "the demo ended with exit code $?"
pgid=""
leftovers=$(find "$TMPDIR" "$XDG_RUNTIME_DIR" -mindepth 1 \
  \( -name 'umockdev.*' -o -name 'zephyrion-simbed-*' -o -name 'zephyrion-sim.sock' \) -print)
[ -z "$leftovers" ] || fail "left behind: $leftovers"
say "ok"
