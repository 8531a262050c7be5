#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/RegularFolder.h"
#include "platform/WideNames.h"

namespace platform {

bool IsRegularFolder(const std::string& path) {
  std::wstring wide = Wide(path);
  if (wide.empty()) return false;
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  // The device namespace (\\.\pipe\, \\.\COM1, \\?\GLOBALROOT\...) holds pipes and devices;
  // \\?\ is a plain name only before a drive letter or UNC.
  if (wide.rfind(L"\\\\.\\", 0) == 0) return false;
  if (wide.rfind(L"\\\\?\\", 0) == 0) {
    const std::wstring rest = wide.substr(4);
    const bool drive = rest.size() >= 2 && rest[1] == L':';
    if (!drive && rest.rfind(L"UNC\\", 0) != 0) return false;
  }
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return false;
  std::vector<wchar_t> root(wide.size() + MAX_PATH + 1);
  if (!::GetVolumePathNameW(wide.c_str(), root.data(), static_cast<DWORD>(root.size())))
    return false;
  switch (::GetDriveTypeW(root.data())) {
    case DRIVE_FIXED:
    case DRIVE_REMOVABLE:
    case DRIVE_REMOTE:
    case DRIVE_CDROM:
    case DRIVE_RAMDISK:
      return true;
    default:  // DRIVE_UNKNOWN, DRIVE_NO_ROOT_DIR
      return false;
  }
}

}  // namespace platform
