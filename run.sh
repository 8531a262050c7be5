#!/usr/bin/env bash
# Builds the tool and starts it against the simulated Zephyrion device.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
# The simulated driver sits beside the program, where the tool looks first; the program
# runs on umockdev's test bed, where the device's plugs and unplugs are udev events.
exec scripts/demo.sh build/release/bin "$@"
