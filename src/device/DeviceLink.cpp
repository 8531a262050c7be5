#include "device/DeviceLink.h"

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"

bool TDeviceLink::OpenInto(int index) {
  std::lock_guard lock(FHandleLock);
  if (FDeviceHandle.load() != nullptr) return false;  // held by the other thread
  FT_HANDLE handle = nullptr;
  if (FApi->FT_Open(index, &handle) != FT_OK || handle == nullptr) return false;
  FDeviceHandle.store(handle);
  return true;
}

bool TDeviceLink::Configure(FT_HANDLE h) {
  // In this order, each step only after the ones before it succeeded.
  return FApi->FT_SetBaudRate(h, kBaudRate) == FT_OK &&
         FApi->FT_SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE) == FT_OK &&
         FApi->FT_SetTimeouts(h, kReadTimeout, kWriteTimeout) == FT_OK &&
         FApi->FT_SetLatencyTimer(h, kLatencyTimer) == FT_OK &&
         FApi->FT_SetFlowControl(h, FT_FLOW_NONE, 0, 0) == FT_OK;
}

bool TDeviceLink::IsFoundDevice(FT_HANDLE h) const {
  FT_DWORD type = 0;
  FT_DWORD id = 0;
  char serial[kSerialSize + 1] = {};
  char description[kDescriptionSize + 1] = {};
  if (FApi->FT_GetDeviceInfo(h, &type, &id, serial, description, nullptr) != FT_OK) return false;
  serial[kSerialSize] = '\0';
  description[kDescriptionSize] = '\0';
  return HasPrefix(description) && FDeviceSerial == serial;
}

bool TDeviceLink::FindDevice(std::string& serial) {
  if (FApi == nullptr) return false;
  FT_DWORD count = 0;
  FMatchCount = 0;
  if (FApi->FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) return false;

  // Every device is looked at, so that the caller knows how many of ours there are.
  // Serial numbers are listed only when one is preferred.
  int first = -1;
  int preferred = -1;
  int matches = 0;
  for (FT_DWORD i = 0; i < count; ++i) {
    char description[kListedDescriptionSize];
    if (!ListedDescription(*FApi, i, description) || !HasPrefix(description)) continue;
    ++matches;
    if (first < 0) first = static_cast<int>(i);
    std::string listed;
    if (!FPreferredSerial.empty() && preferred < 0 && ListedSerial(*FApi, i, listed) &&
        listed == FPreferredSerial) {
      preferred = static_cast<int>(i);
    }
  }
  FMatchCount = matches;
  const int found = preferred >= 0 ? preferred : first;
  FDeviceIndex.store(found);
  if (found < 0) return false;
  if (!OpenInto(found)) {
    // The preferred device held by another program: the first of ours, as ever.
    if (found == first || !OpenInto(first)) return false;
    FDeviceIndex.store(first);
  }

  FT_HANDLE h = FDeviceHandle.load();
  bool result = false;
  if (Configure(h)) {
    FT_DWORD type = 0;
    FT_DWORD id = 0;
    char serialBuffer[kSerialSize + 1] = {};
    char description[kDescriptionSize] = {};
    if (FApi->FT_GetDeviceInfo(h, &type, &id, serialBuffer, description, nullptr) == FT_OK) {
      serialBuffer[kSerialSize] = '\0';
      serial.assign(serialBuffer);
      std::lock_guard lock(FHandleLock);
      FDeviceSerial = serial;
      result = true;
    }
  }
  CloseDevice();
  return result;
}

std::vector<TListedDevice> TDeviceLink::ListDevices() const {
  if (FApi == nullptr) return {};
  return ::ListDevices(*FApi, FDevicePrefix);
}

bool TDeviceLink::OpenDevice() {
  if (FApi == nullptr) return false;
  const int index = FDeviceIndex.load();
  if (FDeviceFound.load() == 0 || index < 0) return false;
  std::lock_guard lock(FHandleLock);
  if (FDeviceHandle.load() != nullptr) return false;  // held by the other thread
  FT_HANDLE h = nullptr;
  if (FApi->FT_Open(index, &h) != FT_OK || h == nullptr) return false;
  // After a replug another bridge may list at the found index: leave it as it was.
  if (!IsFoundDevice(h)) {
    FApi->FT_Close(h);
    return false;
  }
  // A driver, or a bridge that re-enumerated, starts an open at power-on settings;
  // the search's settings do not survive it.
  if (!Configure(h)) {
    FApi->FT_ResetDevice(h);
    FApi->FT_Close(h);
    return false;
  }
  // Stored only once it is usable, so the other thread never sees a handle that
  // is still being set up.
  FDeviceHandle.store(h);
  return true;
}

void TDeviceLink::CloseDevice() {
  std::lock_guard lock(FHandleLock);
  FT_HANDLE h = FDeviceHandle.exchange(nullptr);
  if (h != nullptr && FApi != nullptr) {
    FApi->FT_ResetDevice(h);
    FApi->FT_Close(h);
  }
}

void TDeviceLink::SendCommand(const char* text, std::uint32_t length) {
  FT_HANDLE h = FDeviceHandle.load();
  if (h == nullptr || FApi == nullptr) return;
  FT_DWORD written = 0;
  FApi->FT_Write(h, const_cast<char*>(text), length, &written);
}

std::uint32_t TDeviceLink::ReadReply(char* buffer, std::uint32_t capacity, std::uint32_t timeout,
                                     std::uint32_t& count) {
  const std::uint32_t start = platform::GetTickCount();
  std::memset(buffer, 0, capacity);
  count = 0;
  const std::uint32_t pollPeriod = timeout / 50;
  while (static_cast<std::uint32_t>(platform::GetTickCount() - start) <= timeout) {
    FT_HANDLE h = FDeviceHandle.load();
    if (h == nullptr || FApi == nullptr) return 0;
    FT_DWORD waiting = 0;
    FT_DWORD tx = 0;
    FT_DWORD events = 0;
    if (FApi->FT_GetStatus(h, &waiting, &tx, &events) != FT_OK) waiting = 0;
    if (waiting == 0) {
      platform::Sleep(pollPeriod);
      continue;
    }
    // Let the rest of the reply arrive, then take what is there in one read.
    platform::Sleep(pollPeriod);
    if (FApi->FT_GetStatus(h, &waiting, &tx, &events) != FT_OK) waiting = 0;
    if (waiting == 0 || waiting > capacity) return 0;
    FT_DWORD got = 0;
    const FT_STATUS status = FApi->FT_Read(h, buffer, waiting, &got);
    count = got;
    return status == FT_OK ? got : 0;
  }
  return 0;
}

std::uint32_t TDeviceLink::ReadRaw(char* buffer, std::uint32_t n) {
  FT_HANDLE h = FDeviceHandle.load();
  if (h == nullptr || FApi == nullptr) return 0;
  // Asking the driver for n bytes would wait out the whole read time-out for a
  // reply that is shorter: take what is waiting, and stop once the reply is whole.
  const std::uint32_t period = kReadTimeout / 50;
  const std::uint32_t start = platform::GetTickCount();
  std::uint32_t lastBytes = start;
  std::uint32_t got = 0;
  while (got < n) {
    FT_DWORD waiting = 0;
    FT_DWORD tx = 0;
    FT_DWORD events = 0;
    // A failing driver (the device pulled out) will not bring the rest.
    if (FApi->FT_GetStatus(h, &waiting, &tx, &events) != FT_OK) break;
    const std::uint32_t now = platform::GetTickCount();
    if (waiting > 0) {
      FT_DWORD read = 0;
      FApi->FT_Read(h, buffer + got, std::min<FT_DWORD>(waiting, n - got), &read);
      read = std::min<FT_DWORD>(read, n - got);
      const char* fresh = buffer + got;
      got += read;
      if (std::memchr(fresh, '\r', read) != nullptr || std::memchr(fresh, '\n', read) != nullptr)
        break;  // its line end came
      lastBytes = now;
    } else if (got > 0 && static_cast<std::uint32_t>(now - lastBytes) >= period) {
      break;  // quiet for a settle period: a reply without a line end
    }
    if (static_cast<std::uint32_t>(now - start) >= kReadTimeout) break;
    platform::Sleep(period);
  }
  return got;
}

void TDeviceLink::PurgeReceive() {
  FT_HANDLE h = FDeviceHandle.load();
  if (h != nullptr && FApi != nullptr) FApi->FT_Purge(h, FT_PURGE_RX);
}

bool TDeviceLink::GetStatus(FT_DWORD& rxBytes) {
  rxBytes = 0;
  FT_HANDLE h = FDeviceHandle.load();
  if (h == nullptr || FApi == nullptr) return false;
  FT_DWORD tx = 0;
  FT_DWORD events = 0;
  return FApi->FT_GetStatus(h, &rxBytes, &tx, &events) == FT_OK;
}

bool TDeviceLink::Read(void* buffer, FT_DWORD toRead, FT_DWORD& returned) {
  returned = 0;
  FT_HANDLE h = FDeviceHandle.load();
  if (h == nullptr || FApi == nullptr) return false;
  return FApi->FT_Read(h, buffer, toRead, &returned) == FT_OK;
}

bool TDeviceLink::QueryStatusOfHeldDevice() {
  std::lock_guard lock(FHandleLock);
  FT_HANDLE h = FDeviceHandle.load();
  if (h == nullptr || FApi == nullptr) return true;
  FT_DWORD rx = 0;
  FT_DWORD tx = 0;
  FT_DWORD events = 0;
  return FApi->FT_GetStatus(h, &rx, &tx, &events) == FT_OK;
}
