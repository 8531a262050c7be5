// The millisecond tick and the sleep every timed loop of the tool goes through.
// Tests may install a virtual clock so that long time-outs cost no real time.
#pragma once

#include <cstdint>

namespace platform {

// A 32-bit millisecond tick from the monotonic clock; it wraps every ~49.7 days.
std::uint32_t GetTickCount();
void Sleep(std::uint32_t milliseconds);

struct TClockHooks {
  std::uint32_t (*now)() = nullptr;
  void (*sleep)(std::uint32_t milliseconds) = nullptr;
};

// Replaces the tick and the sleep (both or neither); a default-constructed value
// restores the real clock.
void SetClockHooks(TClockHooks hooks);

}  // namespace platform
