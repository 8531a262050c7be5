// The end-to-end suites' devices on Windows: the simulated driver alone. There is no notice
// bed: the suites that need WM_DEVICECHANGE send it to the window themselves.
#include <windows.h>

#include <vector>

#include "DeviceBed.h"
#include "platform/WideNames.h"

class TTtyBed {};

namespace devbed {

std::string DriverLibrary() {
  // The DLL this process has loaded: a path the program's binding gives the same module for.
  HMODULE module = ::GetModuleHandleW(L"ftd2xx.dll");
  std::vector<wchar_t> path(32768);
  const DWORD n =
      module ? ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size())) : 0;
  return platform::Utf8(std::wstring(path.data(), n));
}

std::string DriverFolder() {
  const std::string path = DriverLibrary();
  return path.substr(0, path.find_last_of("\\/") + 1);
}

bool PlaceDriver(const QString&) { return ::GetModuleHandleW(L"ftd2xx.dll") != nullptr; }

QStringList PlacedDriverFiles() { return {}; }

TTtyBed& Bed() {
  static TTtyBed bed;
  return bed;
}

int NoticesPerPlug() { return 1; }

void Reset() {
  zsim_reset();
  zsim_clear_devices();
}

int Add(const char* description, const char* serial) {
  return zsim_add_device(description, serial);
}

void Unplug(int dev) { zsim_unplug(dev); }
void UnplugQuietly(int dev) { zsim_unplug(dev); }
void Plug(int dev) { zsim_plug(dev); }
void Settle() {}
long long BridgeCpuUs(int) { return -1; }

zsim_device_status Status(int dev) {
  zsim_device_status status{};
  zsim_get_status(dev, &status);
  return status;
}

}  // namespace devbed
