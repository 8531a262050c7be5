// The capture file held open between records: batches appended whole after what
// was there, the file let go of when its name leads elsewhere (moved or removed:
// rotation) or when asked, and the name then taking the records that follow.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <QFile>

#include "CaptureTestFolder.h"
#include "capture/CaptureAppender.h"

namespace {

bool Move(const std::string& from, const std::string& to) {
  return QFile::rename(QString::fromStdString(from), QString::fromStdString(to));
}

const std::string kStamp = "04-01-2027 10:11:12 ";

TCaptureRecords Batch(std::initializer_list<const char*> lines) {
  TCaptureRecords records;
  for (const char* line : lines) records.Add(kStamp, line, std::char_traits<char>::length(line));
  return records;
}

std::string Records(std::initializer_list<const char*> lines) {
  return Batch(lines).Bytes();
}

class CaptureAppenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = MakeCaptureTestFolder();
    ASSERT_FALSE(FDir.empty());
    FPath = CaptureTestPath(FDir, "capture.txt");
  }
  void TearDown() override { RemoveCaptureTestFolder(FDir); }

  std::string FDir;
  std::string FPath;
};

TEST_F(CaptureAppenderTest, batchesGoWholeAfterWhatWasThereWithTheFileKeptOpen) {
  WriteCaptureTestFile(FPath, "earlier\r\n");
  TCaptureAppender appender(FPath);
  EXPECT_FALSE(appender.IsOpen());
  const auto first = appender.Append(Batch({"one", "two"}), 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.Kept, 2u);
  EXPECT_TRUE(appender.IsOpen());
  // A line keeps at most kMaxCaptureLine bytes, up to a zero byte.
  TCaptureRecords odd;
  odd.Add(kStamp, "cut\0here", 8);
  const std::string longLine(1500, 'L');
  odd.Add(kStamp, longLine.c_str(), longLine.size());
  ASSERT_TRUE(appender.Append(odd, 10));
  EXPECT_EQ(ReadCaptureTestFile(FPath), "earlier\r\n" + Records({"one", "two", "cut"}) + kStamp +
                                            std::string(kMaxCaptureLine, 'L') + "\r\n");
}

struct TRotation {
  const char* Name;
  bool Remove;
};

class CaptureAppenderRotation : public CaptureAppenderTest,
                                public ::testing::WithParamInterface<TRotation> {};

TEST_P(CaptureAppenderRotation, theNameIsLookedAtOnceASecondAndThenTakesTheRecordsThatFollow) {
  const std::string moved = CaptureTestPath(FDir, "capture.txt.1");
  TCaptureAppender appender(FPath);
  ASSERT_TRUE(appender.Append(Batch({"before"}), 1000));
  if (GetParam().Remove) {
    ASSERT_TRUE(QFile::remove(QString::fromStdString(FPath)));
    // Where a file deleted while held keeps its name and says nothing of it (Wine),
    // there is nothing to tell the removal by.
    if (CaptureTestPathExists(FPath)) GTEST_SKIP() << "the name stays while the file is held";
  } else {
    ASSERT_TRUE(Move(FPath, moved));
  }
  // Within the second the open file still takes them: no look at the name per write.
  ASSERT_TRUE(appender.Append(Batch({"soon after"}), 1000 + TCaptureAppender::kNameCheckMs - 1));
  ASSERT_TRUE(appender.Append(Batch({"after"}), 1000 + TCaptureAppender::kNameCheckMs));
  EXPECT_EQ(ReadCaptureTestFile(FPath), Records({"after"}));
  if (!GetParam().Remove) {
    EXPECT_EQ(ReadCaptureTestFile(moved), Records({"before", "soon after"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Rotations, CaptureAppenderRotation,
                         ::testing::Values(TRotation{"renamed", false}, TRotation{"removed", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(CaptureAppenderTest, reopenLetsGoAtOnceAndTheNextRecordsOpenTheNameAgain) {
  const std::string moved = CaptureTestPath(FDir, "capture.txt.1");
  TCaptureAppender appender(FPath);
  ASSERT_TRUE(appender.Append(Batch({"before"}), 0));
  ASSERT_TRUE(Move(FPath, moved));
  appender.Reopen();
  EXPECT_FALSE(appender.IsOpen());
  ASSERT_TRUE(appender.Append(Batch({"after"}), 1));
  EXPECT_EQ(ReadCaptureTestFile(moved), Records({"before"}));
  EXPECT_EQ(ReadCaptureTestFile(FPath), Records({"after"}));
}

TEST_F(CaptureAppenderTest, aFolderOrAMissingFolderIsRefusedAndNothingIsMade) {
  for (const std::string& path : {FDir, CaptureTestPath(CaptureTestPath(FDir, "none"), "c.txt")}) {
    TCaptureAppender appender(path);
    const auto result = appender.Append(Batch({"line"}), 0);
    EXPECT_EQ(result.Status, TCaptureStatus::OpenFailed) << path;
    EXPECT_EQ(result.Kept, 0u);
    EXPECT_FALSE(appender.IsOpen());
  }
  EXPECT_FALSE(CaptureTestPathExists(CaptureTestPath(FDir, "none")));
}

}  // namespace

// The millisecond form puts the clock's millisecond into the second's stamp on every call:
// the stamp reads back as the wall clock of its call, and changes within one second.
TEST(StampClockTest, millisecondStampsFollowTheWallClockWithinTheSecond) {
  TStampClock seconds;
  TStampClock ms(TStampForm::Milliseconds);
  std::vector<std::string> seen;
  for (int i = 0; i < 40; ++i) {
    const TWallTime before = CaptureWallTime();
    const std::string plain = seconds.Now();
    const std::string exact = ms.Now();
    const TWallTime after = CaptureWallTime();
    if (before.Second != after.Second) continue;  // a second turned over meanwhile
    ASSERT_EQ(plain, FormatCaptureTimestamp(CaptureLocalTime(before.Second)));
    ASSERT_EQ(exact.size(), 24u);
    EXPECT_EQ(exact.substr(0, 19), plain.substr(0, 19));
    ASSERT_EQ(exact[19], '.');
    EXPECT_EQ(exact[23], ' ');
    const int stamped = std::stoi(exact.substr(20, 3));
    EXPECT_GE(stamped, before.Ms);
    EXPECT_LE(stamped, after.Ms);
    seen.push_back(exact);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  ASSERT_GE(seen.size(), 2u);
  EXPECT_NE(seen.front(), seen.back()) << "the stamp kept one millisecond";
}
