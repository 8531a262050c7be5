// A virtual millisecond clock for the tool and the simulated device together:
// sleeping advances time at once, so long time-outs cost no real time.
#pragma once

#include <atomic>
#include <cstdint>

#include "../../sim/ZephyrionSim.h"
#include "platform/Clock.h"

class TVirtualClock {
 public:
  TVirtualClock() {
    Now().store(1000);
    platform::SetClockHooks({&NowMs, &SleepMs});
    zsim_set_time_source(&NowMs, &SleepMs);
  }
  ~TVirtualClock() {
    zsim_set_time_source(nullptr, nullptr);
    platform::SetClockHooks({});
  }
  TVirtualClock(const TVirtualClock&) = delete;
  TVirtualClock& operator=(const TVirtualClock&) = delete;

  static std::uint32_t NowMs() { return static_cast<std::uint32_t>(Now().load()); }
  static void SleepMs(std::uint32_t ms) { Now().fetch_add(ms == 0 ? 1 : ms); }

 private:
  static std::atomic<std::uint64_t>& Now() {
    static std::atomic<std::uint64_t> now{0};
    return now;
  }
};
