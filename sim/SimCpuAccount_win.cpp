#include <windows.h>

#include "SimCpuAccount.h"

namespace zsim {

namespace {

std::int64_t Hundreds(const FILETIME& t) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(t.dwHighDateTime) << 32 |
                                   t.dwLowDateTime);
}

}  // namespace

// Kernel and user time as the scheduler charges them: it counts in whole clock ticks
// (about 15.6 ms by default), so short calls add up only on average.
std::int64_t ThreadCpuNs() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  return (Hundreds(kernel) + Hundreds(user)) * 100;
}

}  // namespace zsim
