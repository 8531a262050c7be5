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
settings=build/release/bin/Zelkora.ini
[ -e "$settings" ] || printf '[COMMON]\nAutoFind=1\n' > "$settings"
exec build/release/bin/zephyrion-debugger "$@"
