/*
 * Checks the bytes that appending puts into a capture file: a local-time stamp of 20 or 24 bytes,
 * the line up to its first zero byte, then CR LF. Stamp text is compared for fixed dates; the file
 * tests append records under a folder made for each test and read them back. Stamps made there
 * depend on the moment, so a test either brackets the calls with clock readings and parses the
 * stamp, or skips its 20 bytes. The probe is then held to the answers that appending gives for a
 * path.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "CaptureTestFolder.h"
#include "capture/CaptureFile.h"

namespace {

struct TStampCase {
  int Day, Month, Year, Hour, Minute, Second;
  const char* Text;
  int Ms = -1;  // -1: to the second
};

class CaptureTimestampCases : public ::testing::TestWithParam<TStampCase> {};

TEST_P(CaptureTimestampCases, formatsDayMonthYearAndTime) {
  const TStampCase& c = GetParam();
  std::tm local{};
  local.tm_mday = c.Day;
  // std::tm counts months from 0 and years from 1900: 31-12-2024 goes in as month 11 of year 124,
  // and the year 999 as -901, which must still come out as 0999.
  local.tm_mon = c.Month - 1;
  local.tm_year = c.Year - 1900;
  local.tm_hour = c.Hour;
  local.tm_min = c.Minute;
  local.tm_sec = c.Second;
  // Only a negative Ms picks the plain form, so 0 is a real millisecond and has to print as .000.
  const std::string stamp =
      c.Ms < 0 ? FormatCaptureTimestamp(local)
               : FormatCaptureTimestamp(local, TStampForm::Milliseconds, c.Ms);
  EXPECT_EQ(stamp, c.Text);
  EXPECT_EQ(stamp.size(), c.Ms < 0 ? 20u : 24u);
}

INSTANTIATE_TEST_SUITE_P(Stamps, CaptureTimestampCases,
                         ::testing::Values(TStampCase{31, 12, 2024, 23, 59, 58,
                                                      "31-12-2024 23:59:58 "},
                                           TStampCase{1, 1, 2025, 0, 0, 0, "01-01-2025 00:00:00 "},
                                           TStampCase{9, 7, 999, 9, 5, 3, "09-07-0999 09:05:03 "},
                                           TStampCase{31, 12, 2024, 23, 59, 58,
                                                      "31-12-2024 23:59:58.999 ", 999},
                                           TStampCase{1, 1, 2025, 0, 0, 0,
                                                      "01-01-2025 00:00:00.007 ", 7},
                                           TStampCase{1, 1, 2025, 0, 0, 0,
                                                      "01-01-2025 00:00:00.000 ", 0}));

class CaptureFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = MakeCaptureTestFolder();
    ASSERT_FALSE(FDir.empty());
    FPath = CaptureTestPath(FDir, "capture.txt");
  }
  void TearDown() override { RemoveCaptureTestFolder(FDir); }

  std::string Read() const { return ReadCaptureTestFile(FPath); }

  std::string FDir;
  std::string FPath;
};

// Turns a stamp in the 20-byte form back into a time, or gives -1 when it has another shape.
std::time_t ParseStamp(const std::string& stamp) {
  std::tm local{};
  std::istringstream in(stamp);
  in >> std::get_time(&local, "%d-%m-%Y %H:%M:%S");
  // get_time also takes fields of one digit, so the read must end at 19: 1-1-2025 00:00:00 would
  // end at 17.
  if (in.fail() || in.tellg() != 19 || stamp.size() != 20 || stamp[19] != ' ') return -1;
  // Leaves it to mktime to find whether summer time holds on that date; a zero here would put
  // summer stamps an hour off.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

TEST_F(CaptureFileTest, missingFileIsCreatedWithOneRecordStampedNow) {
  const std::time_t before = std::time(nullptr);
  ASSERT_TRUE(AppendCaptureRecord(FPath, "hello", 5));
  const std::time_t after = std::time(nullptr);

  const std::string file = Read();
  ASSERT_EQ(file.size(), 20u + 5u + 2u);
  const std::time_t stamped = ParseStamp(file.substr(0, 20));
  EXPECT_GE(stamped, before - 1);  // DST changes aside, within the call
  EXPECT_LE(stamped, after + 1);
  EXPECT_EQ(file.substr(20), "hello\r\n");
}

// With milliseconds the stamp is 24 bytes; its digits follow the wall clock across a
// stretch of records, never going back while the clock does not.
TEST_F(CaptureFileTest, recordsStampedToTheMillisecondFollowTheClock) {
  const TWallTime before = CaptureWallTime();
  std::string expectedLines;
  for (int i = 0; i < 50; ++i) {
    const std::string line = "line " + std::to_string(i);
    ASSERT_TRUE(AppendCaptureRecord(FPath, line.data(), line.size(), nullptr,
                                    TStampForm::Milliseconds));
  }
  const TWallTime after = CaptureWallTime();
  const std::string file = Read();
  std::istringstream records(file);
  std::string record;
  long long last = -1;
  int count = 0;
  while (std::getline(records, record)) {
    ASSERT_GE(record.size(), 26u);
    ASSERT_EQ(record.back(), '\r');
    ASSERT_EQ(record[19], '.');
    ASSERT_EQ(record[23], ' ');
    // ParseStamp knows only the plain form: the first 19 bytes get their space back, and the three
    // digits after the point are added as milliseconds.
    const std::time_t second = ParseStamp(record.substr(0, 19) + " ");
    ASSERT_NE(second, -1) << record;
    const int ms = std::stoi(record.substr(20, 3));
    const long long at = static_cast<long long>(second) * 1000 + ms;
    EXPECT_GE(at, static_cast<long long>(before.Second) * 1000 + before.Ms - 1000);
    EXPECT_LE(at, static_cast<long long>(after.Second) * 1000 + after.Ms + 1000);
    EXPECT_GE(at, last);
    last = at;
    EXPECT_EQ(record.substr(24, record.size() - 25), "line " + std::to_string(count));
    ++count;
  }
  EXPECT_EQ(count, 50);
}

TEST_F(CaptureFileTest, existingFileKeepsItsContentAndGetsRecordsAfterIt) {
  WriteCaptureTestFile(FPath, "earlier\n");
  ASSERT_TRUE(AppendCaptureRecord(FPath, "one", 3));
  ASSERT_TRUE(AppendCaptureRecord(FPath, "two", 3));
  const std::string file = Read();
  ASSERT_EQ(file.size(), 8u + 2 * 25u);
  EXPECT_EQ(file.substr(0, 8), "earlier\n");
  EXPECT_EQ(file.substr(8 + 20, 5), "one\r\n");
  EXPECT_EQ(file.substr(8 + 25 + 20), "two\r\n");
}

TEST_F(CaptureFileTest, longestLineMakesA1044ByteRecord) {
  const std::string line(1022, 'x');
  // The length counts the string's closing zero, which ends the line and is not written: 20 + 1022
  // + 2 = 1044.
  ASSERT_TRUE(AppendCaptureRecord(FPath, line.c_str(), line.size() + 1));
  const std::string file = Read();
  ASSERT_EQ(file.size(), 1044u);
  EXPECT_EQ(file.substr(20), line + "\r\n");
}

// A longer line is no failure: the append succeeds and the last 476 of the 1500 bytes are dropped.
TEST_F(CaptureFileTest, recordTakesAtMost1024LineBytes) {
  const std::string line(1500, 'y');  // no zero byte within the first 1024
  ASSERT_TRUE(AppendCaptureRecord(FPath, line.data(), line.size()));
  EXPECT_EQ(Read().size(), 20u + 1024u + 2u);
}

TEST_F(CaptureFileTest, zeroByteEndsTheLine) {
  const char line[] = "AB\0CD";
  // sizeof gives 6, the array's own closing zero included, yet only the two bytes before the first
  // zero are written.
  ASSERT_TRUE(AppendCaptureRecord(FPath, line, sizeof line));
  EXPECT_EQ(Read().substr(20), "AB\r\n");
}

TEST_F(CaptureFileTest, highBytesAreWrittenUnchanged) {
  // Not valid UTF-8, so a text conversion on the way to the file would show.
  const std::string line = "\x80\x88\x98\xc0\xdf\xe0\xff";
  ASSERT_TRUE(AppendCaptureRecord(FPath, line.c_str(), line.size()));
  EXPECT_EQ(Read().substr(20), line + "\r\n");
}

TEST_F(CaptureFileTest, linkInThePathIsFollowed) {
  const std::string link = CaptureTestPath(FDir, "link.txt");
  if (!MakeCaptureTestLink(FPath, link)) GTEST_SKIP() << "no right to make links here";
  // The link's target does not exist yet, so the append has to create FPath through the link.
  ASSERT_TRUE(AppendCaptureRecord(link, "via", 3));
  EXPECT_EQ(Read().substr(20), "via\r\n");
}

TEST_F(CaptureFileTest, pathThatCannotBeOpenedFails) {
  EXPECT_FALSE(AppendCaptureRecord("", "x", 1));
  EXPECT_FALSE(AppendCaptureRecord(CaptureTestPath(FDir, "missing-folder/capture.txt"), "x", 1));
  EXPECT_FALSE(AppendCaptureRecord(FDir, "x", 1));  // a folder
  EXPECT_FALSE(CaptureTestPathExists(CaptureTestPath(FDir, "missing-folder")));
}

// The probe at a session's start says what the first record would meet, and makes nothing.
TEST_F(CaptureFileTest, theProbeSaysWhetherRecordsCouldBeAppendedAndMakesNothing) {
  WriteCaptureTestFile(FPath, "kept\r\n");
  const std::string missing = CaptureTestPath(FDir, "new.txt");
  struct TCase {
    std::string Path;
    bool Ok;
  };
  // The three refusals are paths that appending fails on in the tests above; the file not yet
  // there is accepted, since an append would create it.
  for (const TCase& c : std::vector<TCase>{{FPath, true},
                                           {missing, true},
                                           {CaptureTestPath(FDir, "missing-folder/capture.txt"), false},
                                           {FDir, false},
                                           {"", false}}) {
    EXPECT_EQ(static_cast<bool>(ProbeCaptureFile(c.Path)), c.Ok) << c.Path;
  }
  EXPECT_FALSE(CaptureTestPathExists(missing));
  EXPECT_EQ(Read(), "kept\r\n");
}

}  // namespace
