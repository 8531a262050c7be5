/*
 * Does the temporary-folder work through the wide Win32 calls. Paths are held and passed as UTF-8;
 * Wide converts them just before a call, and Utf8 turns names from the system back. RemoveTree
 * does the clearing for the destructor.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "WinFiles.h"

namespace {

// Works depth first, because RemoveDirectoryW removes only empty folders.
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      // In a do-while loop, continue jumps to the condition, so FindNextFileW still moves on to
      // the next entry.
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      // Tests make files and folders read-only; clear that so everything can go.
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveTree(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &entry));
    // An open search handle keeps the folder in use, so it is closed before RemoveDirectoryW.
    FindClose(find);
  }
  SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryW(folder.c_str());
}

}  // namespace

// A Cyrillic name, so that every path the tests use goes through the wide calls.
TTempFolder::TTempFolder() {
  // The process id separates test programs running at once, and the counter separates folders
  // within one process.
  static LONG counter = 0;
  wchar_t base[MAX_PATH + 1] = {};
  const DWORD size = GetTempPathW(MAX_PATH + 1, base);
  // GetTempPathW returns 0 on failure and the needed size when the buffer is too small. FPath then
  // stays empty and nothing is removed later.
  if (size == 0 || size > MAX_PATH) return;
  const std::wstring path = std::wstring(base) + L"зефирион-" +
                            std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(InterlockedIncrement(&counter));
  if (CreateDirectoryW(path.c_str(), nullptr)) FPath = Utf8(path);
}

TTempFolder::~TTempFolder() {
  if (!FPath.empty()) RemoveTree(Wide(FPath));
}

std::string TTempFolder::Path(const std::string& name) const {
  return FPath + "\\" + name;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  const BOOL ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  // Closed before the assertion, which returns from the function on failure and would leave the
  // handle open.
  CloseHandle(file);
  ASSERT_TRUE(ok && written == bytes.size()) << path;
}

// Read as any reader that shares everything, so that it works while the file is held.
std::string ReadBytes(const std::string& path) {
  const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A missing file reads as empty text, the same as a file without content.
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
  CloseHandle(file);
  return bytes;
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileW((Wide(folder) + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(Utf8(name));
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  // Sorted after conversion, so the order is by UTF-8 bytes.
  std::sort(names.begin(), names.end());
  return names;
}
