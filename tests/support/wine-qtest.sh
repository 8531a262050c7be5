#!/usr/bin/env bash
# Runs a QtTest program of the Windows build under Wine and prints its log: a Windows Qt
# program started from Linux writes nothing to a standard output it does not see as a
# console, so the log goes to a file first.   wine-qtest.sh PROGRAM.exe [ARGS...]
set -uo pipefail
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$(dirname "$0")/../../scripts/wine-run.sh" "$@" -o "Z:${log//\//\\},txt"
status=$?
cat "$log"
exit $status
