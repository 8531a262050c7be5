/*
 * Keeps the device list, the open handles and the planned failures that the driver entry points
 * consult under FMutex. A handle remembers the generation its device had when it was opened;
 * Unplug raises that generation, so Live can tell a stale handle from a current one while shared
 * ownership keeps the device object in memory. Most calls turn a handle into its entry with
 * Lookup, then into a device with Live, and then ask Fails whether a planned failure is due.
 */
#include "SimState.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace zsim {
namespace {

constexpr std::uintptr_t kHandleBase = 0x5a100000;
constexpr std::uintptr_t kHandleStep = 0x10;

constexpr std::array<const char*, 17> kEntryPoints{
    "FT_ListDevices",    "FT_Open",           "FT_Close",
    "FT_ResetDevice",    "FT_Purge",          "FT_Read",
    "FT_Write",          "FT_SetDivisor",     "FT_SetTimeouts",
    "FT_SetBaudRate",    "FT_GetDeviceInfo",  "FT_GetStatus",
    "FT_GetQueueStatus", "FT_SetRts",         "FT_SetDataCharacteristics",
    "FT_SetFlowControl", "FT_SetLatencyTimer"};

std::string HandleText(ftapi::Handle handle) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", handle);
  return text;
}

}  // namespace

TSimulator& Sim() {
  // Never destroyed: the control thread and late callers may use it during exit.
  static TSimulator* sim = new TSimulator();
  return *sim;
}

TSimulator::TSimulator() {
  LoadScenario();
}

// Replaces all devices. Handles may still own the old ones, so these are unplugged and marked
// removed before the list drops them; Live then refuses those handles. An unset variable gives one
// default device, a variable set to nothing gives none.
void TSimulator::LoadScenario() {
  for (auto& device : FDevices) {
    Unplug(*device);
    device->FRemoved = true;
  }
  FDevices.clear();
  const char* scenario = std::getenv("ZEPHYRION_SIM_DEVICES");
  if (scenario == nullptr) {
    AddDevice("Zephyrion WiFi Debug", "ZD000123");
    return;
  }
  // "description:serial;description:serial"; the serial follows the last ':'.
  std::string all = scenario;
  std::size_t begin = 0;
  while (begin < all.size()) {
    std::size_t end = all.find(';', begin);
    if (end == std::string::npos) end = all.size();
    const std::string entry = all.substr(begin, end - begin);
    if (!entry.empty()) {
      const std::size_t colon = entry.rfind(':');
      char serial[16];
      // The default serial counts the devices added so far: in "A:S1;B" the second entry has no
      // colon and gets ZD000124.
      std::snprintf(serial, sizeof serial, "ZD%06zu", 123 + FDevices.size());
      if (colon == std::string::npos)
        AddDevice(entry, serial);
      else
        AddDevice(entry.substr(0, colon), entry.substr(colon + 1));
    }
    begin = end + 1;
  }
}

int TSimulator::AddDevice(std::string description, std::string serial) {
  if (description.size() > 63) description.resize(63);
  if (serial.size() > 15) serial.resize(15);
  FDevices.push_back(std::make_shared<TSimDevice>(std::move(description), std::move(serial)));
  return static_cast<int>(FDevices.size()) - 1;
}

// Counts plugged devices only, so positions shift on an unplug: with slot 0 unplugged and slot 1
// plugged, Listed(0) is slot 1. Slot and AddDevice use positions in the whole list instead.
std::shared_ptr<TSimDevice> TSimulator::Listed(std::uint32_t index) const {
  for (const auto& device : FDevices) {
    if (!device->FPlugged) continue;
    if (index == 0) return device;
    --index;
  }
  return nullptr;
}

std::uint32_t TSimulator::ListedCount() const {
  std::uint32_t count = 0;
  for (const auto& device : FDevices) count += device->FPlugged ? 1 : 0;
  return count;
}

TSimDevice* TSimulator::Slot(int dev) const {
  if (dev < 0 || static_cast<std::size_t>(dev) >= FDevices.size()) return nullptr;
  return FDevices[static_cast<std::size_t>(dev)].get();
}

void TSimulator::Unplug(TSimDevice& device) {
  device.FPlugged = false;
  ++device.FGeneration;
  device.PowerOn();
  device.FHostOpen = false;
}

ftapi::Handle TSimulator::NewHandle(const std::shared_ptr<TSimDevice>& device) {
  const std::uintptr_t value = kHandleBase + kHandleStep * ++FHandlesIssued;
  FHandles[value] = THandle{device, device->FGeneration, 0};
  return reinterpret_cast<ftapi::Handle>(value);
}

THandle* TSimulator::Lookup(ftapi::Handle handle, const char* call) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  auto it = FHandles.find(value);
  if (it != FHandles.end()) return &it->second;
  // A missing value is called closed when it was once issued: after two handles, 0x5a100020 was
  // the second one, whereas 0x5a100030 has not been handed out and is unknown.
  if (handle == nullptr) {
    Misuse(std::string(call) + " on a null handle");
  } else if (value > kHandleBase && value <= kHandleBase + kHandleStep * FHandlesIssued &&
             (value - kHandleBase) % kHandleStep == 0) {
    Misuse(std::string(call) + " on closed handle " + HandleText(handle));
  } else {
    Misuse(std::string(call) + " on unknown handle " + HandleText(handle));
  }
  return nullptr;
}

void TSimulator::CloseHandle(ftapi::Handle handle) {
  auto it = FHandles.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == FHandles.end()) return;
  // A stale handle must not touch the device, which may have been plugged in and opened again
  // under a newer generation.
  if (TSimDevice* device = Live(it->second)) device->SetHostOpen(false);
  FHandles.erase(it);
}

TSimDevice* TSimulator::Live(const THandle& handle) const {
  TSimDevice* device = handle.Device.get();
  if (device->FRemoved || !device->FPlugged || device->FGeneration != handle.Generation)
    return nullptr;
  return device;
}

bool TSimulator::HasOpenHandle(const TSimDevice& device) const {
  for (const auto& [value, handle] : FHandles)
    if (handle.Device.get() == &device && Live(handle) != nullptr) return true;
  return false;
}

void TSimulator::Misuse(const std::string& what) {
  FMisuse.push_back(what);
  std::fprintf(stderr, "zsim: misuse: %s\n", what.c_str());
}

bool TSimulator::Fails(const std::string& call) {
  auto it = FFaults.find(call);
  if (it == FFaults.end()) return false;
  // A positive count runs down and the entry goes at zero, so 2 fails two calls. A negative count
  // is left alone and fails each call until SetFault changes it.
  if (it->second > 0 && --it->second == 0) FFaults.erase(it);
  return true;
}

bool TSimulator::SetFault(std::string call, int count) {
  const std::size_t colon = call.find(':');
  std::string name = CanonicalCall(call.substr(0, colon));
  if (name.empty()) return false;
  if (colon != std::string::npos) {
    if (name != "FT_ListDevices") return false;
    char* end = nullptr;
    // Parsing the index and printing it again gives the spelling that FT_ListDevices builds:
    // listdevices:02 is stored as FT_ListDevices:2.
    const unsigned long index = std::strtoul(call.c_str() + colon + 1, &end, 10);
    if (end == call.c_str() + colon + 1 || *end != '\0') return false;
    // Two appends: GCC 12 at -O2 flags the temporary of ":" + string (-Wrestrict).
    name += ':';
    name += std::to_string(index);
  }
  if (count == 0)
    FFaults.erase(name);
  else
    FFaults[name] = count;
  return true;
}

TDeviceEnv TSimulator::Env() const {
  TDeviceEnv env;
  env.Stream = FStream;
  env.ReplyDelayNs = FReplyDelayNs;
  env.RxCapacity = FRxCapacity;
  // Refused points at the live set while the other fields are copies, so the result is to be used
  // under the mutex.
  env.Refused = &FRefused;
  return env;
}

namespace {

bool SameLetters(std::string_view a, std::string_view b) {
  // The four-iterator form of std::equal also compares lengths, so a mere prefix does not match.
  // The casts matter: tolower is undefined for negative char values other than EOF.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::string CanonicalCall(const std::string& name) {
  std::string_view bare = name;
  if (bare.size() > 3 && SameLetters(bare.substr(0, 3), "FT_")) bare.remove_prefix(3);
  for (const char* entry : kEntryPoints)
    if (SameLetters(entry + 3, bare)) return entry;
  return {};
}

}  // namespace zsim
