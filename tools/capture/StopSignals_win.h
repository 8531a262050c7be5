// The console control handler CatchStopSignals installs, for a test that plays the
// console: Windows calls it on a thread of its own, and so must the test.
#pragma once

#include <windows.h>

BOOL WINAPI OnConsoleControl(DWORD kind);
