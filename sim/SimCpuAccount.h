// Opt-in account of the CPU time the callers' threads spend inside the driver's
// entry points. The device has no thread of its own: its work runs inside those
// calls, so a benchmark can tell the device's share from the program's.
#pragma once

#include <cstdint>

namespace zsim {

// On: the account starts again from zero. Off (the default): entry points only
// test a flag.
void SetCpuAccount(bool on);
std::int64_t CpuUsedNs();

// The calling thread's CPU time so far, user and system, in nanoseconds (per system:
// SimCpuAccount_unix.cpp, SimCpuAccount_win.cpp).
std::int64_t ThreadCpuNs();

// Adds the calling thread's CPU time between its construction and its end to the
// account, while the account is on. One at the top of every entry point.
class TCpuSpan {
 public:
  TCpuSpan();
  ~TCpuSpan();
  TCpuSpan(const TCpuSpan&) = delete;
  TCpuSpan& operator=(const TCpuSpan&) = delete;

 private:
  std::int64_t FStartNs = -1;
};

}  // namespace zsim
