#!/usr/bin/env bash
# Builds the tool and starts it against the simulated Zephyrion device.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
# The simulated driver sits beside the program, where the tool looks first. A first
# start has automatic search off; the demo folder starts with it on, so that the
# simulated device is found at once. Later runs keep whatever the user chose.
bin=build/release/bin
settings=$bin/Zelkora.ini
[ -e "$settings" ] || printf '[COMMON]\nAutoFind=1\n' > "$settings"
# On umockdev's test bed, zephyrion-simctl's plug and unplug reach the program as udev
# events, as a real device's do; without the bed only "Поиск" finds a replugged device.
if [ -x "$bin/zephyrion-simbed-run" ]; then
  exec "$bin/zephyrion-simbed-run" -- "$bin/zephyrion-debugger" "$@"
fi
echo "run.sh: $bin/zephyrion-simbed-run was not built (umockdev missing): plug and unplug send no events" >&2
exec "$bin/zephyrion-debugger" "$@"
