/*
 * Compares two snapshots of the plugged devices by slot and object identity and announces the
 * differences; only taking a snapshot needs the simulator's lock.
 */
#include "SimHotplug.h"

#include <mutex>

#include "SimState.h"

namespace zsim {
namespace {

const TPlugged* Find(const TPlugState& state, const TPlugged& like) {
  for (const TPlugged& item : state)
    if (item.Slot == like.Slot && item.Device == like.Device) return &item;
  return nullptr;
}

}  // namespace

TPlugState PluggedDevices() {
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  TPlugState state;
  // Unplugged devices still use up a number: with slot 0 unplugged, the next device stays slot 1.
  for (std::size_t slot = 0; slot < sim.FDevices.size(); ++slot) {
    const auto& device = sim.FDevices[slot];
    if (device->FPlugged)
      state.push_back({static_cast<int>(slot), device, device->FSerial, device->FDescription});
  }
  return state;
}

void AnnounceChanges(const TPlugState& before, const TPlugState& after) {
  // Removals go first because the bed ignores a plug for a slot it still holds as plugged.
  for (const TPlugged& item : before)
    if (Find(after, item) == nullptr) AnnounceUnplug(item.Slot);
  for (const TPlugged& item : after)
    if (Find(before, item) == nullptr) AnnouncePlug(item);
}

}  // namespace zsim
