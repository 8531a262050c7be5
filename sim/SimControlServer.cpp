// The control listener's shared part: when it starts and stops, and what a request gets.
#include "SimControlServer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "SimState.h"
#include "ZephyrionSim.h"

namespace zsim {
namespace {

std::mutex gControlMutex;
std::atomic<bool> gLazyStartDone{false};
bool gDisabled = false;

}  // namespace

// Without a line end, find gives npos and substr takes the whole text, so an unfinished request is
// answered too.
std::string AnswerControlRequest(const std::string& received) {
  bool ok = false;
  return ExecuteControl(received.substr(0, received.find('\n')), ok);
}

bool ControlNote(const std::string& text) {
  std::fprintf(stderr, "zsim: %s\n", text.c_str());
  return false;
}

void StartControlOnDemand() {
  // Once the decision is made, calls return here without the mutex; the second test, under the
  // lock, keeps two first callers from both starting.
  if (gLazyStartDone.load(std::memory_order_acquire)) return;
  std::lock_guard lock(gControlMutex);
  if (gLazyStartDone.load(std::memory_order_relaxed)) return;
  // Set before the outcome is known, so a failed start is not retried on every call.
  gLazyStartDone.store(true, std::memory_order_release);
  const char* off = std::getenv("ZEPHYRION_SIM_NO_CONTROL");
  if (gDisabled || (off != nullptr && *off != '\0' && std::strcmp(off, "0") != 0)) return;
  StartControlListener();
}

}  // namespace zsim

extern "C" ZSIM_API int zsim_control_enable(int on) {
  using namespace zsim;
  std::lock_guard lock(gControlMutex);
  // An explicit call counts as the decision, so a later on-demand start cannot undo a switch-off.
  gLazyStartDone.store(true, std::memory_order_release);
  gDisabled = on == 0;
  if (on)
    StartControlListener();
  else
    StopControlListener();
  return ControlListenerRunning() ? 1 : 0;
}
