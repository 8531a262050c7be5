// Which folders a file dialog may open and the settings keep: those of volumes that hold
// files (fixed, removable, RAM and network drives), not the device namespace.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/RegularFolder.h"
#include "platform/WideNames.h"

using platform::IsRegularFolder;

namespace {

struct TFolder {
  std::string Path;
  bool Regular;
};

std::string TempFolder() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  std::string path = platform::Utf8(std::wstring(buffer, n));
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

TEST(RegularFolderTest, onlyFoldersOfVolumesThatHoldFilesAreRegular) {
  const std::string temp = TempFolder();
  ASSERT_FALSE(temp.empty());
  const std::string file = temp + "\\regular-folder-" + std::to_string(::GetCurrentProcessId());
  const HANDLE made = ::CreateFileW(platform::Wide(file).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  ::CloseHandle(made);
  std::string slashed = temp;
  for (char& c : slashed)
    if (c == '\\') c = '/';
  const TFolder folders[] = {
      {temp, true},
      {slashed, true},            // as Qt writes names
      {temp.substr(0, 3), true},  // the drive's root
      {"\\\\?\\" + temp, true},
      {file, false},
      {temp + "\\missing", false},
      {"", false},
      {"\\\\.\\pipe\\", false},
      {"//./pipe/", false},
      {"\\\\?\\GLOBALROOT\\Device", false},
  };
  for (const TFolder& folder : folders)
    EXPECT_EQ(IsRegularFolder(folder.Path), folder.Regular) << folder.Path;
  ::DeleteFileW(platform::Wide(file).c_str());
}

}  // namespace
