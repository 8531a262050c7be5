// The simulator's clock: nanoseconds, monotonic, from the steady clock or from a
// caller's millisecond tick (a virtual clock shared with the tool under test).
#pragma once

#include <cstdint>

namespace zsim {

inline constexpr std::int64_t kNever = INT64_MAX;
inline constexpr std::int64_t kNsPerMs = 1000000;

std::int64_t NowNs();
// True while a caller's tick and sleep drive the clock; waits then sleep through it.
bool IsVirtualClock();
void SetTimeSource(std::uint32_t (*nowMs)(), void (*sleepMs)(std::uint32_t));
// Sleeps through the caller's sleep hook (virtual clock only), at least 1 ms.
void VirtualSleepNs(std::int64_t ns);
// The steady-clock nanoseconds that correspond to a simulator time (real clock).
std::int64_t ToSteadyNs(std::int64_t simNs);

}  // namespace zsim
