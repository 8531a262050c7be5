/*
 * Takes the tick and the sleep from installed hooks when they are set, otherwise from the steady
 * clock and the thread library; each call looks its hook up afresh.
 */
#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {
namespace {
std::atomic<std::uint32_t (*)()> gNow{nullptr};
std::atomic<void (*)(std::uint32_t)> gSleep{nullptr};
}  // namespace

std::uint32_t GetTickCount() {
  if (auto now = gNow.load(std::memory_order_acquire)) return now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  // The cast keeps the low 32 bits: 4294967297 ms reads as 1.
  return static_cast<std::uint32_t>(ms);  // wraps like the original counter
}

void Sleep(std::uint32_t milliseconds) {
  if (auto sleep = gSleep.load(std::memory_order_acquire)) return sleep(milliseconds);
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SetClockHooks(TClockHooks hooks) {
  gNow.store(hooks.now, std::memory_order_release);
  gSleep.store(hooks.sleep, std::memory_order_release);
}

}  // namespace platform
