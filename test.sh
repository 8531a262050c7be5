#!/usr/bin/env bash
# Builds everything and runs every test: plain, under Address+UndefinedBehavior
# sanitizers, under ThreadSanitizer, a short run of every fuzz target, the Debian
# packages built, checked and started from their unpacked files, and the Windows build:
# its suites under Wine, its zips and installer, and the zip started as a user would.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh

jobs=$(nproc)
for preset in debug asan tsan; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

echo "=== fuzz (short runs)"
scripts/fuzz.sh 20

echo "=== Debian packages"
scripts/package-test.sh

echo "=== Windows (MinGW-w64 cross build, suites under Wine)"
scripts/windows.sh all
tests/support/with-x.sh --wm openbox -- tests/windows/zip-start.sh build/windows
tests/windows/installer-check.sh build/windows/zephyrion-debugger-*-win64-setup.exe
