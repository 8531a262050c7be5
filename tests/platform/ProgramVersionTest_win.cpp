// The program's version read back from its VERSIONINFO resource, the caption's numbers.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/ProgramVersion.h"
#include "platform/WideNames.h"

using platform::TAppVersion;

namespace {

// Runs ReadProgramVersion on real executables and compares the three numbers it returns. The
// subjects are the running test itself, helper programs with differing version blocks, paths that
// name no program, and a copy in a Cyrillic folder. Where nothing usable can be read, the expected
// answer is 0, 0, 0. Wide Win32 paths pass through Utf8 first, as the reader is given narrow
// strings.
std::string ThisProgram() {
  std::vector<wchar_t> path(32768);
  const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  return platform::Utf8(std::wstring(path.data(), n));
}

TEST(ProgramVersionTest, thisProgramCarriesTheProjectVersion) {
  // FileVersion "1.1.0.7" of table 041904E3, translation 0x0419 / 1251.
  EXPECT_EQ(platform::ReadProgramVersion(ThisProgram()), (TAppVersion{1, 1, 0}));
}

TEST(ProgramVersionTest, otherBuiltProgramsReadByTheSameRules) {
  const TAppVersion kNothing{0, 0, 0};
  const std::pair<const char*, TAppVersion> cases[] = {
      {ZV_SHORT_VERSION_EXE, {2, 5, 0}},
      {ZV_OTHER_TABLE_EXE, kNothing},  // its only string table is not its translation's
      {ZV_NO_BLOCK_EXE, kNothing},
      {"Z:/no/such/program.exe", kNothing},
      {"", kNothing},
  };
  for (const auto& [path, version] : cases)
    EXPECT_EQ(platform::ReadProgramVersion(path), version) << path;
}

TEST(ProgramVersionTest, aProgramInACyrillicFolderIsRead) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
  // The escapes keep the name independent of the source file's encoding, and the process id keeps
  // simultaneous runs in separate folders.
  const std::wstring folder = std::wstring(temp) + L"\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u0430-" +
                              std::to_wstring(::GetCurrentProcessId());
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring copy = folder + L"\\probe.exe";
  ASSERT_TRUE(::CopyFileW(platform::Wide(ZV_SHORT_VERSION_EXE).c_str(), copy.c_str(), FALSE));
  EXPECT_EQ(platform::ReadProgramVersion(platform::Utf8(copy)), (TAppVersion{2, 5, 0}));
  ::DeleteFileW(copy.c_str());
  ::RemoveDirectoryW(folder.c_str());
}

}  // namespace
