/*
 * Reads the calling thread's CPU clock and returns it as nanoseconds.
 */
#include <ctime>

#include "SimCpuAccount.h"

namespace zsim {

std::int64_t ThreadCpuNs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace zsim
