// Paths are held as UTF-8 and handed to the wide Win32 calls as UTF-16: a narrow
// name would be read in the ANSI code page.
#pragma once

#include <windows.h>

#include <string>

namespace settings {

// Empty for text that is not UTF-8, so that such a name opens nothing.
inline std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                       static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      wide.data(), size);
  return wide;
}

inline std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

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
