// The control listener's shared part: when it starts and stops, and what a request gets.
#include "SimControlServer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "SimHotplug.h"
#include "SimState.h"
#include "ZephyrionSim.h"

namespace zsim {
namespace {

std::mutex gControlMutex;
std::atomic<bool> gLazyStartDone{false};
bool gDisabled = false;

// The system hears of plugs from outside once the listener runs; whoever hears them is
// known before its thread starts.
void Start() {
  StartHotplug(PluggedDevices());
  StartControlListener();
}

}  // namespace

std::string AnswerControlRequest(const std::string& received) {
  // A plug or unplug from outside is told to the system, as a real device's is.
  const TPlugState before = PluggedDevices();
  bool ok = false;
  std::string answer = ExecuteControl(received.substr(0, received.find('\n')), ok);
  AnnounceChanges(before, PluggedDevices());
  return answer;
}

bool ControlNote(const std::string& text) {
  std::fprintf(stderr, "zsim: %s\n", text.c_str());
  return false;
}

void StartControlOnDemand() {
  if (gLazyStartDone.load(std::memory_order_acquire)) return;
  std::lock_guard lock(gControlMutex);
  if (gLazyStartDone.load(std::memory_order_relaxed)) return;
  gLazyStartDone.store(true, std::memory_order_release);
  const char* off = std::getenv("ZEPHYRION_SIM_NO_CONTROL");
  if (gDisabled || (off != nullptr && *off != '\0' && std::strcmp(off, "0") != 0)) return;
  Start();
}

}  // namespace zsim

extern "C" ZSIM_API int zsim_control_enable(int on) {
  using namespace zsim;
  std::lock_guard lock(gControlMutex);
  gLazyStartDone.store(true, std::memory_order_release);
  gDisabled = on == 0;
  if (on && !ControlListenerRunning())
    Start();
  else if (!on)
    StopControlListener();
  return ControlListenerRunning() ? 1 : 0;
}
