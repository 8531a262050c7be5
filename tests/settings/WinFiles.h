// What the Windows tests need beyond the temporary folder: wide names and another
// program's handle on a file.
#pragma once

#include <windows.h>

#include <string>

#include "TempFolder.h"
#include "settings/WidePath_win.h"

using platform::Utf8;
using platform::Wide;

// Another program's handle on a file, with the sharing it grants.
class THeldFile {
 public:
  THeldFile(const std::string& path, DWORD share)
      : FHandle(CreateFileW(Wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~THeldFile() {
    if (Held()) CloseHandle(FHandle);
  }
  THeldFile(const THeldFile&) = delete;
  THeldFile& operator=(const THeldFile&) = delete;
  bool Held() const { return FHandle != INVALID_HANDLE_VALUE; }
  HANDLE Handle() const { return FHandle; }

 private:
  HANDLE FHandle;
};
