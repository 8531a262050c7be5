// The signals that end a desktop program (a logout, `kill`, Ctrl+C in a terminal)
// close its windows as the close box does, so that the settings are saved. A second
// signal ends the process at once, as it would have without us, and so does the first
// when the event loop does not take it up within 5 s (the GUI thread is stuck) or the
// windows are not closed 10 s after it did: the settings are saved only by a live loop.
#pragma once

// Before anything else: a signal that comes early waits until the loop can see it.
void CatchTerminationSignals();
// Once the application object exists: a caught signal closes every window.
void CloseWindowsOnTerminationSignal();
// Whether a caught signal has closed the windows. GUI thread.
bool TerminationAsked();
