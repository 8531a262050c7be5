#include "device/DeviceList.h"

#include <cstring>

namespace {

// The listing takes the index in place of its first pointer.
void* IndexArgument(FT_DWORD index) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(index));  // NOLINT
}

}  // namespace

bool HasDevicePrefix(const char* description, const std::string& prefix) {
  return prefix.size() < kListedDescriptionSize &&
         std::memcmp(description, prefix.data(), prefix.size()) == 0;
}

bool ListedDescription(const TD2xxApi& driver, FT_DWORD index,
                       char (&description)[kListedDescriptionSize]) {
  std::memset(description, 0, sizeof description);
  const FT_STATUS status = driver.FT_ListDevices(IndexArgument(index), description,
                                                 FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION);
  description[kListedDescriptionSize - 1] = '\0';  // a driver that fills all 64 bytes
  return status == FT_OK;
}

bool ListedSerial(const TD2xxApi& driver, FT_DWORD index, std::string& serial) {
  // Serial numbers take 16 bytes; the room to spare keeps a driver that writes more
  // inside the buffer.
  char buffer[kListedDescriptionSize] = {};
  if (driver.FT_ListDevices(IndexArgument(index), buffer,
                            FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER) != FT_OK) {
    return false;
  }
  buffer[sizeof buffer - 1] = '\0';
  serial.assign(buffer);
  return true;
}

std::vector<TListedDevice> ListDevices(const TD2xxApi& driver, const std::string& prefix) {
  std::vector<TListedDevice> devices;
  FT_DWORD count = 0;
  if (driver.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) return devices;
  for (FT_DWORD i = 0; i < count; ++i) {
    char description[kListedDescriptionSize];
    std::string serial;
    if (!ListedDescription(driver, i, description) || !HasDevicePrefix(description, prefix) ||
        !ListedSerial(driver, i, serial)) {
      continue;
    }
    devices.push_back({static_cast<int>(i), serial, description});
  }
  return devices;
}
