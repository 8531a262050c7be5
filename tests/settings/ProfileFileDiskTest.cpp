// The profile file against the disk: links, other names of the same file, size
// limits and files that cannot be read whole. A failed write must leave the old
// text whole; a file that cannot be read whole is never written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "settings/ProfileFile.h"

namespace {

// A file as a dotfile manager leaves it: our two sections and someone else's
// 32 keys, about 4.8 kB in all.
std::string SharedFile() {
  std::string text = "[COMMON]\nMainForm=120,300,600,450\nAutoFind=1\n";
  text += "[Other]\n";
  for (int i = 0; i < 32; ++i) {
    text += "OtherKey" + std::to_string(i) + "=" +
            std::string(130, static_cast<char>('a' + i % 26)) + "\n";
  }
  text += "[SOURCE]\nTCP=1\n";
  return text;
}

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs one write in a child under a file-size limit. Returns the child's exit
// code: 0 written, 1 refused, -1 ended by a signal (SIGXFSZ when not ignored).
int WriteUnderSizeLimit(const std::string& path, rlim_t limit, bool ignoreSignal,
                        const std::string& value) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (ignoreSignal) signal(SIGXFSZ, SIG_IGN);
    const rlimit cap{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &cap) != 0) _exit(3);
    TProfileFile file(path);
    _exit(file.WriteString("COMMON", "LastFile", value) ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ProfileFileDiskTest : public ::testing::Test {
 protected:
  TTempFolder FFolder;
  std::string FFile = FFolder.Path("Zelkora.ini");
};

TEST_F(ProfileFileDiskTest, aReadOnlyFileFailsTheWriteAndAReadOnlyFolderOnlyItsCreation) {
  const std::string before = "[COMMON]\r\nAutoFind = 1\r\n";
  WriteBytes(FFile, before);

  ASSERT_EQ(chmod(FFile.c_str(), 0444), 0);
  TProfileFile readOnly(FFile);
  EXPECT_TRUE(readOnly.ReadBool("COMMON", "AutoFind", false));
  EXPECT_FALSE(readOnly.WriteBool("COMMON", "AutoFind", true));  // even with the same value
  EXPECT_FALSE(readOnly.WriteBool("COMMON", "AutoWrite", true));
  EXPECT_EQ(ReadBytes(FFile), before);
  ASSERT_EQ(chmod(FFile.c_str(), 0644), 0);

  // The file itself may still be written: in place, as nothing can be made beside it.
  ASSERT_EQ(chmod(FFolder.Path().c_str(), 0555), 0);
  EXPECT_TRUE(TProfileFile(FFile).WriteBool("COMMON", "AutoFind", false));
  EXPECT_EQ(ReadBytes(FFile), "[COMMON]\r\nAutoFind=0\r\n");
  const std::string absent = FFolder.Path("Other.ini");
  EXPECT_FALSE(TProfileFile(absent).WriteBool("COMMON", "AutoFind", false));
  EXPECT_FALSE(Exists(absent));
  ASSERT_EQ(chmod(FFolder.Path().c_str(), 0700), 0);
}

TEST_F(ProfileFileDiskTest, aWriteKeepsTheFilesPermissionsAndLinksAndLeavesNoTemporaryFile) {
  WriteBytes(FFile, "[A]\nk=1\n");
  ASSERT_EQ(chmod(FFile.c_str(), 0666), 0);  // wider than the umask allows
  ASSERT_TRUE(TProfileFile(FFile).WriteString("A", "k", "2"));
  struct stat st {};
  ASSERT_EQ(stat(FFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u);

  const std::string link = FFolder.Path("link.ini");
  ASSERT_EQ(symlink(FFile.c_str(), link.c_str()), 0);
  ASSERT_TRUE(TProfileFile(link).WriteString("A", "k", "3"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadBytes(FFile), "[A]\nk=3\n");

  const std::string hardLink = FFolder.Path("hard.ini");
  ASSERT_EQ(::link(FFile.c_str(), hardLink.c_str()), 0);
  ASSERT_TRUE(TProfileFile(hardLink).WriteString("A", "k", "4"));
  EXPECT_EQ(ReadBytes(FFile), "[A]\nk=4\n");

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(FFolder.Path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Zelkora.ini", "hard.ini", "link.ini"}));
}

TEST_F(ProfileFileDiskTest, aWriteThatHitsAFileSizeLimitLeavesALinkedFileWhole) {
  struct TCase {
    const char* Name;
    bool Symlink;  // else a second hard link
    rlim_t Limit;  // below the old size, or between the old and the new size
    bool IgnoreSignal;
  };
  const std::string before = SharedFile();
  const std::string value(200, 'v');  // makes the file 200 + 10 bytes longer
  const rlim_t below = 4096;
  const rlim_t between = before.size() + 100;
  ASSERT_GT(before.size(), below);
  const std::vector<TCase> cases = {
      {"symlink, limit below the old size", true, below, true},
      {"symlink, limit below the new size", true, between, true},
      {"symlink, the limit's signal not ignored", true, below, false},
      {"hard link, limit below the old size", false, below, true},
      {"hard link, limit below the new size", false, between, true},
      {"hard link, the limit's signal not ignored", false, between, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempFolder other;
    const std::string target = other.Path("dotfiles.ini");
    const std::string name = FFolder.Path("Zelkora.ini");
    std::filesystem::remove(name);
    WriteBytes(target, before);
    if (c.Symlink) {
      ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
    } else {
      ASSERT_EQ(link(target.c_str(), name.c_str()), 0);
    }
    const ino_t inode = InodeOf(target);

    const int result = WriteUnderSizeLimit(name, c.Limit, c.IgnoreSignal, value);
    EXPECT_NE(result, 0) << "the write cannot have succeeded";
    EXPECT_EQ(ReadBytes(target), before);
    EXPECT_EQ(ReadBytes(name), before);
    EXPECT_EQ(InodeOf(target), inode);
    EXPECT_EQ(std::filesystem::is_symlink(name), c.Symlink);
    if (c.IgnoreSignal) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(Names(other.Path()), std::vector<std::string>{"dotfiles.ini"});
      EXPECT_EQ(Names(FFolder.Path()), std::vector<std::string>{"Zelkora.ini"});
    }

    // Without the limit the same write goes through and keeps the link.
    ASSERT_EQ(WriteUnderSizeLimit(name, RLIM_INFINITY, true, value), 0);
    std::string expected = before;
    expected.insert(expected.find("AutoFind=1\n") + 11, "LastFile=" + value + "\n");
    EXPECT_EQ(ReadBytes(target), expected);
    EXPECT_EQ(std::filesystem::is_symlink(name), c.Symlink);
    if (!c.Symlink) {
      EXPECT_EQ(InodeOf(name), InodeOf(target));
    }
  }
}

TEST_F(ProfileFileDiskTest, aLinkedFileIsReplacedAtItsTargetOrRewrittenWhereItMustKeepItsIdentity) {
  TTempFolder other;
  const std::string target = other.Path("real.ini");
  WriteBytes(target, "[A]\nk=1\n[B]\nj=2\n");

  // A relative link to a file in another folder: the target is replaced, beside itself.
  const std::string link = FFolder.Path("Zelkora.ini");
  const std::string relative =
      "../" + std::filesystem::path(other.Path()).filename().string() + "/real.ini";
  ASSERT_EQ(symlink(relative.c_str(), link.c_str()), 0);
  const ino_t before = InodeOf(target);
  ASSERT_TRUE(TProfileFile(link).WriteString("A", "k", "replaced"));
  EXPECT_EQ(ReadBytes(target), "[A]\nk=replaced\n[B]\nj=2\n");
  EXPECT_NE(InodeOf(target), before) << "rewritten in place instead of replaced";
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Names(other.Path()), std::vector<std::string>{"real.ini"});
  EXPECT_EQ(Names(FFolder.Path()), std::vector<std::string>{"Zelkora.ini"});

  // A second hard link, and a file in a folder we may not create in: rewritten
  // in place, growing and shrinking, so every name sees the new text.
  const std::string second = other.Path("second.ini");
  ASSERT_EQ(::link(target.c_str(), second.c_str()), 0);
  const ino_t shared = InodeOf(target);
  ASSERT_TRUE(TProfileFile(second).WriteString("A", "k", std::string(300, 'g')));
  EXPECT_EQ(ReadBytes(target), "[A]\nk=" + std::string(300, 'g') + "\n[B]\nj=2\n");
  ASSERT_TRUE(TProfileFile(target).WriteString("A", "k", "s"));
  EXPECT_EQ(ReadBytes(second), "[A]\nk=s\n[B]\nj=2\n");
  EXPECT_EQ(InodeOf(second), shared);
  EXPECT_EQ(InodeOf(target), shared);

  ASSERT_EQ(unlink(second.c_str()), 0);
  ASSERT_EQ(chmod(other.Path().c_str(), 0555), 0);
  ASSERT_TRUE(TProfileFile(link).WriteString("B", "j", "in place"));
  EXPECT_EQ(ReadBytes(target), "[A]\nk=s\n[B]\nj=in place\n");
  EXPECT_EQ(InodeOf(target), shared);
  ASSERT_EQ(chmod(other.Path().c_str(), 0700), 0);
}

TEST_F(ProfileFileDiskTest, aFileThatCannotBeReadWholeReadsAsDefaultsAndIsNeverWritten) {
  const std::string sparse = FFolder.Path("sparse.ini");
  {
    const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "[COMMON]\nAutoFind=1\n", 20, 0), 20);
    ASSERT_EQ(ftruncate(fd, off_t{64} << 30), 0);  // 64 GB, nearly all of it a hole
    close(fd);
  }
  const std::string folder = FFolder.Path("folder.ini");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string fifo = FFolder.Path("fifo.ini");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

  for (const std::string& path : {sparse, folder, fifo}) {
    SCOPED_TRACE(path);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    TProfileFile file(path);
    EXPECT_EQ(file.State(), TProfileFile::TState::Unreadable);
    EXPECT_FALSE(file.ReadBool("COMMON", "AutoFind", false));
    EXPECT_FALSE(file.WriteBool("COMMON", "AutoFind", true));
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }
  EXPECT_EQ(TProfileFile(FFolder.Path("absent.ini")).State(), TProfileFile::TState::Missing);
  WriteBytes(FFolder.Path("plain.ini"), "[A]\n");
  EXPECT_EQ(TProfileFile(FFolder.Path("plain.ini")).State(), TProfileFile::TState::Read);
}

}  // namespace
