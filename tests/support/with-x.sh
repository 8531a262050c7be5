#!/usr/bin/env bash
# Runs a command on an X server of its own (Xvfb), optionally under a window
# manager, and ends both afterwards:  with-x.sh [--wm openbox|jwm|...] -- command args...
# The command sees DISPLAY and QT_QPA_PLATFORM=xcb.
set -euo pipefail

wm=""
while [ $# -gt 0 ]; do
  case "$1" in
    --wm) wm="$2"; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done

work=$(mktemp -d)
pids=()
finish() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT

# The server picks a free display number and writes it to the descriptor.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
[ -s "$work/display" ] || { echo "with-x: the X server did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb

if [ -n "$wm" ]; then
  case "$wm" in
    openbox) HOME="$work" openbox --sm-disable >"$work/wm.log" 2>&1 & ;;
    *) HOME="$work" "$wm" >"$work/wm.log" 2>&1 & ;;
  esac
  pids+=($!)
  # A window manager that supports the desktop conventions announces itself on
  # the root window; only then does it frame new windows.
  for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
  done
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
    { echo "with-x: $wm did not start" >&2; cat "$work/wm.log" >&2; exit 1; }
fi

"$@"
