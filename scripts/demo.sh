#!/usr/bin/env bash
# Starts the tool of a build's bin folder against the simulated device beside it, as
# ./run.sh does once it has built the release preset:  scripts/demo.sh BIN [ARGS...]
set -euo pipefail
bin=$1
shift
# A first start has automatic search off; the demo folder starts with it on, so that the
# simulated device is found at once. Later runs keep whatever the user chose.
settings=$bin/Zelkora.ini
[ -e "$settings" ] || printf '[COMMON]\nAutoFind=1\n' >"$settings"
# On umockdev's test bed zephyrion-simctl's plug and unplug reach the program as udev
# events, as a real device's do. The program knows nothing of the bed: its own udev
# monitor takes them. Ctrl+C and closing the window end both.
if [ -x "$bin/zephyrion-simbed-run" ]; then
  exec "$bin/zephyrion-simbed-run" -- "$bin/zephyrion-debugger" "$@"
fi
echo "demo: $bin/zephyrion-simbed-run was not built (umockdev missing): the program runs without" \
  "device events, and only \"Поиск\" finds a replugged device" >&2
exec "$bin/zephyrion-debugger" "$@"
