// A virtual millisecond clock for the tool and the simulated device together:
// sleeping advances time at once, so long time-outs cost no real time. Through the tty
// driver the bytes cross a real pseudo-terminal in real time, so there it is the real
// clock.
#pragma once

#include <atomic>
#include <cstdint>

#include "../../sim/ZephyrionSim.h"
#include "platform/Clock.h"

class TVirtualClock {
 public:
#ifndef ZEPHYRION_TTY_BACKEND
  TVirtualClock() {
    Now().store(1000);
    platform::SetClockHooks({&NowMs, &SleepMs});
    zsim_set_time_source(&NowMs, &SleepMs);
  }
  ~TVirtualClock() {
    zsim_set_time_source(nullptr, nullptr);
    platform::SetClockHooks({});
  }
  static std::uint32_t NowMs() { return static_cast<std::uint32_t>(Now().load()); }
#else
  TVirtualClock() {}   // NOLINT(modernize-use-equals-default): a clock in scope is
  ~TVirtualClock() {}  // NOLINT(modernize-use-equals-default): not an unused variable
  static std::uint32_t NowMs() { return platform::GetTickCount(); }
#endif
  TVirtualClock(const TVirtualClock&) = delete;
  TVirtualClock& operator=(const TVirtualClock&) = delete;

  static void SleepMs(std::uint32_t ms) { Now().fetch_add(ms == 0 ? 1 : ms); }

 private:
  static std::atomic<std::uint64_t>& Now() {
    static std::atomic<std::uint64_t> now{0};
    return now;
  }
};
