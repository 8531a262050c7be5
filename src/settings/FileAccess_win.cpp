#include "settings/FileAccess.h"
#include "settings/WidePath_win.h"

namespace settings {

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.size();
  while (slash > 0 && !IsSeparator(path[slash - 1])) --slash;
  // "C:name" is relative to the drive's current folder.
  const bool drive = path.size() >= 2 && path[1] == ':';
  if (slash == 0) return drive ? path.substr(0, 2) + "." : ".";
  std::size_t end = slash - 1;
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  // The root keeps its separator: "\", "C:\".
  if (end == 0 || (drive && end == 2)) return path.substr(0, end + 1);
  return path.substr(0, end);
}

// A folder is writable when a file can be made in it, which only trying shows: the
// read-only attribute means nothing on a folder, and the access lists decide.
// A file is writable when it can be opened for writing: not read-only, allowed by
// its access list. One held open by another program counts as writable here; the
// write itself reports that.
bool IsWritablePath(const std::string& path) {
  const std::wstring wide = platform::Wide(path);
  if (wide.empty() || IsDeviceName(wide)) return false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return false;
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(file);
    return true;
  }
  static LONG counter = 0;
  std::wstring folder = wide;
  if (!IsSeparator(path.back())) folder += L'\\';
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring probe = folder + L".zephyrion-probe-" +
                               std::to_wstring(GetCurrentProcessId()) + L"-" +
                               std::to_wstring(InterlockedIncrement(&counter)) + L".tmp";
    const HANDLE file = CreateFileW(
        probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

namespace {

bool Identity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  const std::wstring wide = platform::Wide(path);
  if (wide.empty()) return false;
  // No access asked: a file held open without sharing can still be identified.
  // The backup flag lets a folder be opened too.
  const HANDLE file =
      CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  return ok;
}

}  // namespace

// The volume's serial number and the file's index stand for the device and inode.
bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia{};
  BY_HANDLE_FILE_INFORMATION ib{};
  if (!Identity(a, ia) || !Identity(b, ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

// Replacing or deleting a file needs delete access; a program that holds the
// file open without sharing deletion refuses it to everyone else.
bool IsFileInUse(const std::string& path) {
  const std::wstring wide = platform::Wide(path);
  if (wide.empty()) return false;
  const HANDLE file =
      CreateFileW(wide.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace settings
