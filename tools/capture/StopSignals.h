// SIGINT, SIGTERM and SIGHUP ask the capture to stop cleanly; a second one ends the
// program at once, as it would have without us. SIGPIPE is ignored, so that a
// closed standard output is a write error the capture reports.
#pragma once

#include <functional>

// Before anything else: a signal that comes early waits until the loop can see it.
void CatchStopSignals();
// Once the application object exists: `stop` runs on the loop's thread for the
// first signal.
void OnStopSignal(std::function<void()> stop);
