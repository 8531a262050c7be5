// The capture file on Windows: shared so that another program can follow it,
// one WriteFile a record, device names refused, system errors as errno values.
// The record's format and the line's limits are tested in CaptureFileTest.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "../settings/WinFiles.h"
#include "capture/CaptureFile.h"

namespace {

class CaptureFileWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(FFolder.Path().empty());
    // The Cyrillic name makes the tests that use FPath depend on non-ASCII paths reaching the file
    // system intact.
    FPath = FFolder.Path("журнал отладки.txt");
  }
  TTempFolder FFolder;
  std::string FPath;
};

// Checks the shape of a stamp, not its values: '9' in the pattern stands for any digit, so
// "99-99-9999 99:99:99 " passes too. Dashes belong at 2 and 5, a space at 10, colons at 13 and 16,
// and the closing space at 19.
bool IsStamp(const std::string& text) {
  if (text.size() != 20) return false;
  for (std::size_t i = 0; i < 20; ++i) {
    const char expected = i == 2 || i == 5     ? '-'
                          : i == 13 || i == 16 ? ':'
                          : i == 10 || i == 19 ? ' '
                                               : '9';
    if (expected == '9' ? (text[i] < '0' || text[i] > '9') : text[i] != expected) return false;
  }
  return true;
}

TEST_F(CaptureFileWinTest, aReaderSharingReadAndWriteFollowsTheFileAsRecordsArrive) {
  // The file must exist before the reader opens it, as OPEN_EXISTING does not create one.
  WriteBytes(FPath, "");
  // The handle stays open across all the appends and keeps its own position, so each ReadFile
  // below returns just what was added since the last one. Without FILE_SHARE_WRITE here the
  // appends could not open the file.
  const HANDLE reader =
      CreateFileW(Wide(FPath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  const std::string lines[] = {"first", "\xc0\xe1\xe2 Windows-1251 bytes", "third"};
  std::string followed;
  for (const std::string& line : lines) {
    ASSERT_TRUE(AppendCaptureRecord(FPath, line.c_str(), line.size()));
    // Room for more than one record: the longest here is 20 + 22 + 2 = 44 bytes, so a surplus
    // would show up in the size check.
    char buffer[256];
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(reader, buffer, sizeof buffer, &n, nullptr));
    const std::string record(buffer, n);
    ASSERT_EQ(record.size(), 20 + line.size() + 2) << "the reader saw no whole record";
    EXPECT_TRUE(IsStamp(record.substr(0, 20))) << record;
    EXPECT_EQ(record.substr(20), line + "\r\n");
    followed += record;
  }
  CloseHandle(reader);
  EXPECT_EQ(ReadBytes(FPath), followed);
}

// Wine's ntdll exports its version; Windows' does not.
bool UnderWine() {
  // ntdll is loaded in every Windows process, and GetModuleHandleW adds no reference, so there is
  // nothing to release.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST_F(CaptureFileWinTest, recordsFromTwoWritersAtOnceNeverInterleave) {
  // Each record is one WriteFile on a handle that only appends, so Windows puts
  // it at the end in one piece even while another writer appends.
  if (UnderWine()) {
    GTEST_SKIP() << "Wine appends through a handle as a seek and a write, so two writers at "
                    "once overwrite each other's records whatever the program does";
  }
  constexpr int kRecords = 300;
  std::atomic<int> failed{0};
  // Runs on both threads at once, so failures go into an atomic counter that the test's own thread
  // judges after the joins.
  const auto writer = [&](char mark) {
    const std::string line(200, mark);
    for (int i = 0; i < kRecords; ++i) {
      if (!AppendCaptureRecord(FPath, line.c_str(), line.size())) ++failed;
    }
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  ASSERT_EQ(failed.load(), 0);
  const std::string file = ReadBytes(FPath);
  constexpr std::size_t kRecordSize = 20 + 200 + 2;
  // Two writers with 300 records of 222 bytes make 133200 bytes; a lost or overwritten record
  // would leave the file shorter.
  ASSERT_EQ(file.size(), 2 * kRecords * kRecordSize);
  int counts[2] = {0, 0};
  for (std::size_t at = 0; at < file.size(); at += kRecordSize) {
    const std::string record = file.substr(at, kRecordSize);
    ASSERT_TRUE(IsStamp(record.substr(0, 20))) << "at " << at;
    // The first byte after the stamp names the writer, and the whole line must then be that same
    // letter. The order in which the two writers' records alternate is left open; only the totals
    // are checked.
    const char mark = record[20];
    ASSERT_TRUE(mark == 'a' || mark == 'b') << "at " << at;
    ASSERT_EQ(record.substr(20), std::string(200, mark) + "\r\n") << "at " << at;
    ++counts[mark - 'a'];
  }
  EXPECT_EQ(counts[0], kRecords);
  EXPECT_EQ(counts[1], kRecords);
}

TEST_F(CaptureFileWinTest, devicesFoldersAndPipesAreRefusedBeforeAnythingIsWritten) {
  struct TCase {
    std::string Path;
    int Error;
  };
  // Device names count as devices even with a folder in front, as Windows may resolve them that
  // way. The folder itself must be told apart from them, and a missing parent folder or an empty
  // path reported as not found.
  const std::vector<TCase> cases = {
      {FFolder.Path("CON"), EINVAL},
      {FFolder.Path("NUL"), EINVAL},
      {FFolder.Path("COM1"), EINVAL},
      {FFolder.Path("LPT1"), EINVAL},
      {"\\\\.\\pipe\\zephyrion-capture", EINVAL},
      {"\\\\.\\PhysicalDrive0", EINVAL},
      {FFolder.Path(), EISDIR},
      {FFolder.Path("нет такой\\журнал.txt"), ENOENT},
      {"", ENOENT},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    const TCaptureResult result = AppendCaptureRecord(c.Path, "x", 1);
    EXPECT_EQ(result.Status, TCaptureStatus::OpenFailed);
    EXPECT_EQ(result.Error, c.Error);
  }
  // No ordinary file called CON or the like may have been left behind by the refused attempts.
  EXPECT_TRUE(FolderNames(FFolder.Path()).empty());
}

TEST_F(CaptureFileWinTest, aFileHeldWithoutSharingCannotBeOpenedAndKeepsItsText) {
  WriteBytes(FPath, "earlier\r\n");
  {
    // Appending needs write access, which this handle does not share, so the open meets a sharing
    // violation, expected as EBUSY. The inner scope ends the hold, so that the file can be read
    // and appended to afterwards.
    const THeldFile held(FPath,
                         FILE_SHARE_READ);  // another program writes nothing, but shares no writing
    ASSERT_TRUE(held.Held());
    const TCaptureResult result = AppendCaptureRecord(FPath, "x", 1);
    EXPECT_EQ(result.Status, TCaptureStatus::OpenFailed);
    EXPECT_EQ(result.Error, EBUSY);
  }
  EXPECT_EQ(ReadBytes(FPath), "earlier\r\n");
  ASSERT_TRUE(AppendCaptureRecord(FPath, "later", 5));
  // Skips the 9 bytes of "earlier\r\n" and the 20 of the new stamp.
  EXPECT_EQ(ReadBytes(FPath).substr(9 + 20), "later\r\n");
}

TEST_F(CaptureFileWinTest, aReadOnlyFileFailsToOpenWithAccessDenied) {
  WriteBytes(FPath, "kept\r\n");
  ASSERT_TRUE(SetFileAttributesW(Wide(FPath).c_str(), FILE_ATTRIBUTE_READONLY));
  const TCaptureResult result = AppendCaptureRecord(FPath, "x", 1);
  // Restored before the checks, because Windows refuses to delete a read-only file and the folder
  // has to be cleared afterwards.
  SetFileAttributesW(Wide(FPath).c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(result.Status, TCaptureStatus::OpenFailed);
  EXPECT_EQ(result.Error, EACCES);
  EXPECT_EQ(ReadBytes(FPath), "kept\r\n");
}

}  // namespace
