#include <windows.h>

#include "device/DriverBinding.h"
#include "device/DriverLibrary.h"
#include "platform/WideNames.h"

const char kDriverFileName[] = "ftd2xx.dll";

namespace driverlib {

void* Open(const std::string& programDir) {
  std::wstring beside = platform::Wide(programDir);
  if (!beside.empty()) {
    // A path with forward slashes is a path to the other calls, not to this one.
    for (wchar_t& c : beside)
      if (c == L'/') c = L'\\';
    if (beside.back() != L'\\') beside += L'\\';
    beside += L"ftd2xx.dll";
    // A full path: its own dependencies come from its folder and the system folders.
    if (::GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES) {
      if (HMODULE lib = ::LoadLibraryExW(
              beside.c_str(), nullptr,
              LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS))
        return lib;
    }
  }
  // The program's folder and System32 only: a DLL of that name in the current folder or on
  // PATH is never taken for the driver.
  return ::LoadLibraryExW(L"ftd2xx.dll", nullptr,
                          LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void* Symbol(void* library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void Close(void* library) { ::FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace driverlib
