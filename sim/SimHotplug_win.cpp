// Windows tells every top-level window of a device added or removed with WM_DEVICECHANGE
// (DBT_DEVNODES_CHANGED). Sent as a notification: the listener's thread owns no window,
// so the call returns at once and never waits for a window that is busy, the tool's own
// included.
#include "SimHotplug.h"
#include "SimWin.h"

namespace zsim {
namespace {

constexpr WPARAM kDevNodesChanged = 0x0007;  // DBT_DEVNODES_CHANGED

void Broadcast() {
  SendNotifyMessageW(HWND_BROADCAST, WM_DEVICECHANGE, kDevNodesChanged, 0);
}

}  // namespace

// The system knows the attached devices already.
void StartHotplug(const TPlugState&) {}

void AnnouncePlug(const TPlugged&) {
  Broadcast();
}

void AnnounceUnplug(int) {
  Broadcast();
}

}  // namespace zsim
