// What zephyrion-simctl does differently per system (SimCtlTransport_unix.cpp: a Unix
// socket; SimCtlTransport_win.cpp: a named pipe and the wide command line).
#pragma once

#include <string>
#include <vector>

namespace zsim {

// The command line's arguments after the program's name, as UTF-8 on Windows, as
// given elsewhere; standard output passes the answer's bytes unchanged from here on.
std::vector<std::string> CommandArguments(int argc, char** argv);

// Sends one request to the listener at path and collects its whole answer. False,
// with the reason in error, when no listener is reached there.
bool Exchange(const std::string& path, const std::string& request, std::string& answer,
              std::string& error);

}  // namespace zsim
