// The signals that end a desktop program (a logout, `kill`, Ctrl+C in a terminal)
// close its windows as the close box does, so that the settings are saved. A second
// signal ends the process at once, as it would have without us.
#pragma once

// Before anything else: a signal that comes early waits until the loop can see it.
void CatchTerminationSignals();
// Once the application object exists: a caught signal closes every window.
void CloseWindowsOnTerminationSignal();
// Whether a caught signal has closed the windows. GUI thread.
bool TerminationAsked();
