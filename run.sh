#!/usr/bin/env bash
# Builds the tool and starts it against the simulated Zephyrion device.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
# The simulated driver sits beside the program, where the tool looks first.
exec build/release/bin/zephyrion-debugger "$@"
