#include "DeviceChoice.h"

#include <cstdint>
#include <mutex>

namespace {

struct TChoiceState {
  std::mutex Lock;
  // Not owned: the table given to TDeviceChoice's constructor has to outlive the choice.
  const TD2xxApi* Driver = nullptr;
  std::string Serial;
  std::vector<int> Listed;  // the driver's index of each device the view lists
};

TChoiceState gChoice;

// The by-index form of FT_ListDevices takes the index as the value of its pointer argument, not as
// an address.
void* IndexArgument(FT_DWORD index) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(index));  // NOLINT
}

// The driver's indexes of the devices with the chosen serial number. Called with the
// lock held.
void ListChosen() {
  gChoice.Listed.clear();
  FT_DWORD count = 0;
  if (gChoice.Driver->FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) return;
  for (FT_DWORD i = 0; i < count; ++i) {
    std::string serial;
    if (ListedSerial(*gChoice.Driver, i, serial) && gChoice.Serial == serial)
      gChoice.Listed.push_back(static_cast<int>(i));
  }
}

FT_STATUS ChosenListDevices(void* arg1, void* arg2, FT_DWORD flags) {
  std::lock_guard lock(gChoice.Lock);
  const TD2xxApi& driver = *gChoice.Driver;
  if (gChoice.Serial.empty()) return driver.FT_ListDevices(arg1, arg2, flags);
  if ((flags & FT_LIST_NUMBER_ONLY) != 0) {
    if (arg1 == nullptr) return FT_INVALID_PARAMETER;
    ListChosen();
    *static_cast<FT_DWORD*>(arg1) = static_cast<FT_DWORD>(gChoice.Listed.size());
    return FT_OK;
  }
  if ((flags & FT_LIST_BY_INDEX) != 0) {
    const auto index = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(arg1));
    if (index >= gChoice.Listed.size()) return FT_DEVICE_NOT_FOUND;
    return driver.FT_ListDevices(IndexArgument(static_cast<FT_DWORD>(gChoice.Listed[index])), arg2,
                                 flags);
  }
  return driver.FT_ListDevices(arg1, arg2, flags);
}

FT_STATUS ChosenOpen(int deviceNumber, FT_HANDLE* handle) {
  std::lock_guard lock(gChoice.Lock);
  if (gChoice.Serial.empty()) return gChoice.Driver->FT_Open(deviceNumber, handle);
  // Listed afresh: a replug may have moved the device in the driver's list.
  ListChosen();
  if (deviceNumber < 0 || static_cast<std::size_t>(deviceNumber) >= gChoice.Listed.size()) {
    return FT_DEVICE_NOT_FOUND;
  }
  return gChoice.Driver->FT_Open(gChoice.Listed[static_cast<std::size_t>(deviceNumber)], handle);
}

}  // namespace

TDeviceChoice::TDeviceChoice(const TD2xxApi& driver) : FApi(driver) {
  std::lock_guard lock(gChoice.Lock);
  gChoice.Driver = &driver;
  gChoice.Serial.clear();
  // Only these two entries of the copy are replaced; the caller's own table keeps the driver's
  // functions, which the replacements call through gChoice.Driver.
  FApi.FT_ListDevices = ChosenListDevices;
  FApi.FT_Open = ChosenOpen;
}

TDeviceChoice::~TDeviceChoice() {
  std::lock_guard lock(gChoice.Lock);
  gChoice.Driver = nullptr;
}

void TDeviceChoice::SetSerial(const std::string& serial) {
  std::lock_guard lock(gChoice.Lock);
  gChoice.Serial = serial;
}

const std::string& TDeviceChoice::Serial() const {
  // Written only by SetSerial on the same thread as every caller of this.
  return gChoice.Serial;
}
