// CPU clocks read from /proc: every thread of this process by name, and the X
// server the program talks to, found from DISPLAY.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct TThreadCpu {
  pid_t Tid = -1;
  std::string Name;  // /proc/self/task/<tid>/comm
  std::int64_t CpuUs = 0;
};

// Every thread of this process with its CPU time so far.
std::vector<TThreadCpu> ThreadCpuTable();

struct TXServer {
  pid_t Pid = -1;
  std::string Name;  // its command, or why it was not found
  std::string How;   // how it was found
};

// The X server whose display DISPLAY names: the process whose command line names
// the display (":N"); else, since a server started with -displayfd names none, the
// process holding the display's socket /tmp/.X11-unix/XN, or the one its lock file
// /tmp/.XN-lock names.
TXServer FindXServer();

// CPU time of another process, all its threads, in microseconds; -1 when it is gone.
std::int64_t OtherProcessCpuUs(pid_t pid);

// The 1-minute load average, -1 when unknown.
double LoadAverage();
