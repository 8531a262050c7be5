// Questions about Windows path names. Paths are held as UTF-8 and handed to the
// wide calls as UTF-16 (platform/WideNames.h).
#pragma once

#include <windows.h>

#include <string>

#include "platform/WideNames.h"

namespace settings {

inline bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// A name the system takes for a device rather than a file: "\\.\" names, and the
// reserved names (CON, NUL, COM1, ...) that turn into them in any folder.
inline bool IsDeviceName(const std::wstring& wide) {
  if (wide.empty()) return false;
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  std::wstring full(size, L'\0');
  const DWORD used = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  full.resize(used < size ? used : 0);
  return full.rfind(L"\\\\.\\", 0) == 0 || full.rfind(L"//./", 0) == 0;
}

}  // namespace settings
