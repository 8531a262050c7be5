// Which folders a file dialog may open and the settings keep: those of file systems that
// hold files, not the kernel's own views (/proc, /sys and their kind).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/RegularFolder.h"

using platform::IsRegularFolder;

namespace {

struct TFolder {
  std::string Path;
  bool Regular;
};

class RegularFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/regular-folder-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    Dir = name;
    std::ofstream(Dir + "/file") << "x";
    ASSERT_EQ(::symlink(Dir.c_str(), (Dir + "/link").c_str()), 0);
    ASSERT_EQ(::symlink("/proc", (Dir + "/to-proc").c_str()), 0);
  }
  void TearDown() override {
    ::unlink((Dir + "/file").c_str());
    ::unlink((Dir + "/link").c_str());
    ::unlink((Dir + "/to-proc").c_str());
    ::rmdir(Dir.c_str());
  }
  std::string Dir;
};

TEST_F(RegularFolderTest, onlyFoldersOfFileSystemsThatHoldFilesAreRegular) {
  const TFolder folders[] = {
      {Dir, true},         {Dir + "/link", true},  // a link to a folder is its folder
      {"/", true},         {Dir + "/file", false}, {Dir + "/missing", false}, {"", false},
      {"/proc", false},    {"/proc/self", false},  {Dir + "/to-proc", false}, {"/sys", false},
      {"/dev/pts", false},
  };
  for (const TFolder& folder : folders) {
    struct stat info {};
    const bool there = ::stat(folder.Path.c_str(), &info) == 0;
    if (!there && folder.Regular) ADD_FAILURE() << folder.Path << " is not there";
    EXPECT_EQ(IsRegularFolder(folder.Path), folder.Regular) << folder.Path;
  }
}

}  // namespace
