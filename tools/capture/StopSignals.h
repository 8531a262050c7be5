// Stop requests from outside ask the capture to stop cleanly; a second one ends the
// program at once, as it would have without us. On Linux: SIGINT and SIGTERM, and
// SIGHUP when the terminal the program runs on hung up (SIGPIPE is ignored, so that
// a closed standard output is a write error the capture reports). On Windows:
// Ctrl+C, Ctrl+Break, the console's close, logoff and shutdown.
// Any other SIGHUP asks for the capture file to be opened again (log rotation).
#pragma once

#include <functional>

// Before anything else: a request that comes early waits until the loop can see it.
void CatchStopSignals();
// Once the application object exists: `stop` runs on the loop's thread for the
// first request.
void OnStopSignal(std::function<void()> stop);
// Once the application object exists: `reopen` runs on the loop's thread for every
// SIGHUP that is not a hang-up (Linux only).
void OnReopenSignal(std::function<void()> reopen);
// The capture has ended and its outputs hold everything: a request that must not
// return before then (the console's close, after which Windows ends the process)
// may now return.
void StopFinished();
