/*
 * Does the capture tests' file work on Windows, mostly by passing UTF-8 paths to the helpers of
 * the settings tests and to the wide-character system calls.
 */
#include "../settings/WinFiles.h"
#include "CaptureTestFolder.h"

// The process id and a counter keep names apart between and within runs. CreateDirectoryW fails on
// an existing name, so a leftover folder gives an empty result and is not reused.
std::string MakeCaptureTestFolder() {
  static LONG counter = 0;
  wchar_t base[MAX_PATH + 1] = {};
  const DWORD size = GetTempPathW(MAX_PATH + 1, base);
  // A result above MAX_PATH is the size needed, with no path written.
  if (size == 0 || size > MAX_PATH) return {};
  const std::wstring path = std::wstring(base) + L"захват-" +
                            std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(InterlockedIncrement(&counter));
  return CreateDirectoryW(path.c_str(), nullptr) ? Utf8(path) : std::string();
}

// Goes one level deep: DeleteFileW cannot remove a subfolder, and RemoveDirectoryW needs an empty
// folder.
void RemoveCaptureTestFolder(const std::string& folder) {
  for (const std::string& name : FolderNames(folder)) {
    const std::wstring path = Wide(folder + "\\" + name);
    // A read-only file could not be deleted otherwise.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
  }
  RemoveDirectoryW(Wide(folder).c_str());
}

// Windows lets only administrators, or anyone in developer mode, make links;
// Wine 8 says it made one and makes nothing, hence the look at the result.
bool MakeCaptureTestLink(const std::string& target, const std::string& link) {
  return CreateSymbolicLinkW(Wide(link).c_str(), Wide(target).c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
         GetFileAttributesW(Wide(link).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CaptureTestPathExists(const std::string& path) {
  return Exists(path);
}

std::string CaptureTestPath(const std::string& folder, const std::string& name) {
  return folder + "\\" + name;
}

std::string ReadCaptureTestFile(const std::string& path) {
  return ReadBytes(path);
}

void WriteCaptureTestFile(const std::string& path, const std::string& bytes) {
  WriteBytes(path, bytes);
}
