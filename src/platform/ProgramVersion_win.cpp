#include <windows.h>

#include <cwchar>
#include <vector>

#include "platform/ProgramVersion.h"
#include "platform/WideNames.h"

// The program's VERSIONINFO resource, read with the system's version calls. Their wide forms:
// the narrow ones would read the program's path in the ANSI code page.

namespace platform {

std::uint32_t GetFileVersionInfoSize(const std::string& path) {
  const std::wstring name = Wide(path);
  if (name.empty()) return 0;
  DWORD ignored = 0;
  return ::GetFileVersionInfoSizeW(name.c_str(), &ignored);
}

bool GetFileVersionInfo(const std::string& path, std::uint32_t size, std::uint8_t* data) {
  const std::wstring name = Wide(path);
  return !name.empty() && ::GetFileVersionInfoW(name.c_str(), 0, size, data) != FALSE;
}

TAppVersion ReadProgramVersion(const std::string& exePath) {
  TAppVersion version;
  const std::uint32_t size = GetFileVersionInfoSize(exePath);
  if (size == 0) return version;
  std::vector<std::uint8_t> block(size);
  if (!GetFileVersionInfo(exePath, size, block.data())) return version;

  void* translation = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &translation, &length) ||
      translation == nullptr || length < 4)
    return version;
  const auto* words = static_cast<const WORD*>(translation);
  wchar_t path[64];
  std::swprintf(path, sizeof path / sizeof path[0], L"\\StringFileInfo\\%04X%04X\\FileVersion",
                static_cast<unsigned>(words[0]), static_cast<unsigned>(words[1]));

  void* value = nullptr;
  if (!::VerQueryValueW(block.data(), path, &value, &length) || value == nullptr) return version;
  // The length counts characters; the text need not end inside it.
  return ScanFileVersion(Utf8(std::wstring(static_cast<const wchar_t*>(value), length)));
}

}  // namespace platform
