// Plugs and unplugs made from outside (through the control listener) told to the system,
// as a real device's are: the shared part (SimHotplug.cpp) sees which slots came and
// went, the system's part says so. Linux (SimHotplug_unix.cpp): a datagram to the test
// bed named by ZEPHYRION_SIM_HOTPLUG, which raises the USB device's udev event; without
// one nothing is said, as on a machine whose devices raise no events. Windows
// (SimHotplug_win.cpp): WM_DEVICECHANGE broadcast to the top-level windows, as the system
// does for any device added or removed.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zsim {

class TSimDevice;

struct TPlugged {
  int Slot = -1;
  std::shared_ptr<TSimDevice> Device;  // held, so that no later device takes its address
  std::string Serial;
  std::string Description;
};
using TPlugState = std::vector<TPlugged>;

// The plugged devices now (takes the simulator's lock).
TPlugState PluggedDevices();
// Says what changed from before to after: the devices gone first, then those come. A
// slot whose device was replaced (a reset) goes and comes.
void AnnounceChanges(const TPlugState& before, const TPlugState& after);

// Per system. Called once the listener runs: reads where to announce, and tells the
// devices already attached to whoever needs them listed first (the bed).
void StartHotplug(const TPlugState& attached);
void AnnouncePlug(const TPlugged& device);
void AnnounceUnplug(int slot);

}  // namespace zsim
