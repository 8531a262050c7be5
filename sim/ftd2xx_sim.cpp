// First cut of the simulated device: every entry point present, no device attached.
#include "device/D2xx.h"

// Answers the driver's C entry points as a machine with no device: the list is empty, an open
// finds nothing, and as no open hands out a handle, each call that takes one reports it invalid.
// No state is kept, so the order of calls does not matter. C linkage and default visibility keep
// the plain names findable by dlsym.
#define ZSIM_EXPORT extern "C" __attribute__((visibility("default")))

ZSIM_EXPORT FT_STATUS FT_ListDevices(void* arg1, void*, FT_DWORD flags) {
  // A bit test, so other flags may be set beside it; arg1 must then point to a writable FT_DWORD.
  // Without this bit arg1 is left untouched.
  if (flags & FT_LIST_NUMBER_ONLY) {
    *static_cast<FT_DWORD*>(arg1) = 0;
    return FT_OK;
  }
  return FT_DEVICE_NOT_FOUND;
}
ZSIM_EXPORT FT_STATUS FT_Open(int, FT_HANDLE*) { return FT_DEVICE_NOT_FOUND; }
ZSIM_EXPORT FT_STATUS FT_Close(FT_HANDLE) { return FT_INVALID_HANDLE; }
ZSIM_EXPORT FT_STATUS FT_ResetDevice(FT_HANDLE) { return FT_INVALID_HANDLE; }
ZSIM_EXPORT FT_STATUS FT_Purge(FT_HANDLE, FT_DWORD) { return FT_INVALID_HANDLE; }
// The byte count is not set to 0, so callers must check the status first.
ZSIM_EXPORT FT_STATUS FT_Read(FT_HANDLE, void*, FT_DWORD, FT_DWORD*) { return FT_INVALID_HANDLE; }
ZSIM_EXPORT FT_STATUS FT_Write(FT_HANDLE, void*, FT_DWORD, FT_DWORD*) { return FT_INVALID_HANDLE; }
ZSIM_EXPORT FT_STATUS FT_SetDivisor(FT_HANDLE, std::uint16_t) { return FT_INVALID_HANDLE; }
ZSIM_EXPORT FT_STATUS FT_SetTimeouts(FT_HANDLE, FT_DWORD, FT_DWORD) { return FT_INVALID_HANDLE; }
ZSIM_EXPORT FT_STATUS FT_SetBaudRate(FT_HANDLE, FT_DWORD) { return FT_INVALID_HANDLE; }
ZSIM_EXPORT FT_STATUS FT_GetDeviceInfo(FT_HANDLE, FT_DWORD*, FT_DWORD*, char*, char*, void*) {
  return FT_INVALID_HANDLE;
}
ZSIM_EXPORT FT_STATUS FT_GetStatus(FT_HANDLE, FT_DWORD*, FT_DWORD*, FT_DWORD*) {
  return FT_INVALID_HANDLE;
}
ZSIM_EXPORT FT_STATUS FT_GetQueueStatus(FT_HANDLE, FT_DWORD*) { return FT_INVALID_HANDLE; }
ZSIM_EXPORT FT_STATUS FT_SetRts(FT_HANDLE) { return FT_INVALID_HANDLE; }
ZSIM_EXPORT FT_STATUS FT_SetDataCharacteristics(FT_HANDLE, std::uint8_t, std::uint8_t,
                                                std::uint8_t) {
  return FT_INVALID_HANDLE;
}
ZSIM_EXPORT FT_STATUS FT_SetFlowControl(FT_HANDLE, std::uint16_t, std::uint8_t, std::uint8_t) {
  return FT_INVALID_HANDLE;
}
ZSIM_EXPORT FT_STATUS FT_SetLatencyTimer(FT_HANDLE, std::uint8_t) { return FT_INVALID_HANDLE; }
