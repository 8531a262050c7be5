#!/usr/bin/env bash
# The Windows x64 build, cross-compiled here with MinGW-w64 against Qt built from Debian's
# own source (cached outside the tree), its suites under Wine on an X server of their own,
# and its packages (the portable zip, the simulated device's zip, the installer).
#   scripts/windows.sh [build|test|package|all]   (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
step=${1:-all}

scripts/install-deps.sh windows
ZEPHYRION_QT_WINDOWS=$(scripts/build-qt-windows.sh | tail -n1)
export ZEPHYRION_QT_WINDOWS
echo "Qt for Windows: $ZEPHYRION_QT_WINDOWS (ready after ${SECONDS} s)"

jobs=$(nproc)
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
echo "Windows build done after ${SECONDS} s"

if [ "$step" = "test" ] || [ "$step" = "all" ]; then
  # One Wine server for the whole run, kept up between the suites' processes.
  export WINEPREFIX="$PWD/build/windows/wineprefix"
  tests/support/with-x.sh --wm openbox -- bash -c '
    scripts/wine-run.sh cmd /c exit >/dev/null 2>&1 || true
    /usr/lib/wine/wineserver -p
    status=0
    ctest --preset windows -j 2 || status=$?
    /usr/lib/wine/wineserver -k || true
    exit $status'
  echo "Windows suites done after ${SECONDS} s"
fi

if [ "$step" = "package" ] || [ "$step" = "all" ]; then
  (cd build/windows && cpack -C Release >/dev/null && ls -1 ./*.zip)
  cmake --build --preset windows --target zephyrion_installer
  ls -1 build/windows/*-setup.exe
fi
