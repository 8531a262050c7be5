// The control listener: the request handling and its start and stop, shared
// (SimControlServer.cpp), over the system's own channel (SimControlServer_unix.cpp: a
// Unix socket; SimControlServer_win.cpp: a named pipe), served by one background thread.
#pragma once

#include <string>

namespace zsim {

// The process's one listener, at ControlSocketPath(). Start says whether it listens;
// when it cannot, it says why on stderr. Stop waits for its thread and frees the
// address. Callers serialise these.
bool StartControlListener();
void StopControlListener();
bool ControlListenerRunning();

// The answer to what a client sent: its first line is the request; the answer's last
// line is "ok" or "error: ...".
std::string AnswerControlRequest(const std::string& received);

// Prints "zsim: <text>" to stderr; returns false, for a listener that stays off.
bool ControlNote(const std::string& text);

}  // namespace zsim
