#include "SimClock.h"

#include <chrono>
#include <mutex>

namespace zsim {
namespace {

std::mutex gClockMutex;
std::uint32_t (*gNowMs)() = nullptr;
void (*gSleepMs)(std::uint32_t) = nullptr;
// The caller's 32-bit tick, widened: its last value and the milliseconds so far.
std::uint32_t gLastTick = 0;
std::int64_t gVirtualMs = 0;
// Added to the source's time so that switching sources never moves time back.
std::int64_t gOffsetNs = 0;

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Source time without the offset; called with gClockMutex held.
std::int64_t RawNsLocked() {
  if (gNowMs == nullptr) return SteadyNs();
  const std::uint32_t tick = gNowMs();
  const std::uint32_t delta = tick - gLastTick;
  // A tick that went backwards (a test restarting its virtual clock) holds time still.
  if (delta < 0x80000000u) gVirtualMs += delta;
  gLastTick = tick;
  return gVirtualMs * kNsPerMs;
}

}  // namespace

std::int64_t NowNs() {
  std::lock_guard lock(gClockMutex);
  return RawNsLocked() + gOffsetNs;
}

bool IsVirtualClock() {
  std::lock_guard lock(gClockMutex);
  return gNowMs != nullptr;
}

void SetTimeSource(std::uint32_t (*nowMs)(), void (*sleepMs)(std::uint32_t)) {
  std::lock_guard lock(gClockMutex);
  const std::int64_t before = RawNsLocked() + gOffsetNs;
  if (nowMs == nullptr || sleepMs == nullptr) {
    gNowMs = nullptr;
    gSleepMs = nullptr;
  } else {
    gNowMs = nowMs;
    gSleepMs = sleepMs;
    gLastTick = nowMs();
  }
  gOffsetNs = before - RawNsLocked();
}

void VirtualSleepNs(std::int64_t ns) {
  void (*sleepMs)(std::uint32_t) = nullptr;
  {
    std::lock_guard lock(gClockMutex);
    sleepMs = gSleepMs;
  }
  if (sleepMs == nullptr) return;
  std::int64_t ms = (ns + kNsPerMs - 1) / kNsPerMs;
  if (ms < 1) ms = 1;
  if (ms > 1000) ms = 1000;
  sleepMs(static_cast<std::uint32_t>(ms));
}

std::int64_t ToSteadyNs(std::int64_t simNs) {
  std::lock_guard lock(gClockMutex);
  return simNs - gOffsetNs;
}

}  // namespace zsim
