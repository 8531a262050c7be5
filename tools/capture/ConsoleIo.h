// The program's standard streams and command line, as the capture uses them on every
// system: bytes written whole and unchanged, messages as UTF-8 text, and the arguments
// as UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum class TStdStream { Out, Err };

// Before anything is written: standard output takes bytes as they are (no line-end
// translation), so records and --raw lines are the same bytes everywhere.
void PrepareStdStreams();

// Writes all `size` bytes. Returns 0, or the errno value of the failure; EPIPE when
// the reader of a pipe is gone.
int WriteAll(TStdStream stream, const char* data, std::size_t size);

// A message (UTF-8): shown as its characters on a console, written as bytes elsewhere.
// Failures are dropped: there is no one left to tell.
void WriteText(TStdStream stream, const std::string& text);

// Whether the stream is an interactive terminal that takes the progress line's
// control sequences (carriage return, erase to the end of the line).
bool IsTerminal(TStdStream stream);

// The arguments after the program's name, as UTF-8, whatever the system's code page.
std::vector<std::string> ProgramArguments(int argc, char** argv);
