// The records over time: the stamps indexing notes for its checkpoints, held against the
// times the test wrote into the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ReadingTestSupport.h"
#include "reading/RecordScan.h"

namespace {

using reading::kRecordsPerCheckpoint;

// Milliseconds after 31-12-2026 23:59:30.000 as a stamp, with its blank; to the second
// when `ms` is false.
std::string StampAt(std::int64_t after, bool ms = true) {
  const std::int64_t key =
      TCaptureDocument::KeyOfMs(TCaptureDocument::StampMs(20261231235930000) + after);
  char text[32];
  const auto part = [key](int shift, int mod) {
    return static_cast<int>(key / static_cast<std::int64_t>(std::pow(10, shift)) % mod);
  };
  std::snprintf(text, sizeof text, "%02d-%02d-%04d %02d:%02d:%02d", part(9, 100), part(11, 100),
                part(13, 10000), part(7, 100), part(5, 100), part(3, 100));
  std::string stamp = text;
  if (ms) {
    std::snprintf(text, sizeof text, ".%03d", part(0, 1000));
    stamp += text;
  }
  return stamp + " ";
}

const std::int64_t kBaseMs = TCaptureDocument::StampMs(20261231235930000);

// A record of the test's own file: its time after the base (-1: written without a stamp)
// and its line.
struct TTimed {
  std::int64_t After;
  std::string Line;
};

std::string FileOf(const std::vector<TTimed>& records) {
  std::string bytes;
  for (const TTimed& r : records)
    bytes += (r.After >= 0 ? StampAt(r.After) : std::string()) + r.Line + "\r\n";
  return bytes;
}

class TimelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    Path = Folder.filePath(QStringLiteral("capture.txt"));
  }
  void TearDown() override { TCaptureDocument::SetBufferSize(TCaptureDocument::kBufferSize); }
  QTemporaryDir Folder;
  QString Path;
};

// ---- The stamps indexing notes

// Records whose stamps lie across every edge of a small buffer and of the pieces a file
// grows by: both stamp forms, none, records shorter than a stamp, a stamp and nothing
// else, LF alone, and a last record still coming.
std::string AwkwardRecords() {
  std::string bytes;
  for (int i = 0; i < 64 * 40; ++i) {
    const std::string stamp = StampAt(i * 1013, i % 3 != 0);
    switch (i % 7) {
      case 0:
        bytes += stamp + "line " + std::to_string(i) + "\r\n";
        break;
      case 1:
        bytes += "x\n";
        break;
      case 2:
        bytes += stamp + "\r\n";
        break;
      case 3:
        bytes += stamp.substr(0, 19) + "\n";  // no blank after: no stamp
        break;
      case 4:
        bytes += stamp + std::string(static_cast<std::size_t>(i % 50), 'a') + "\n";
        break;
      case 5:
        bytes += "\r\n";
        break;
      default:
        bytes += "31-12-2026 23:59:30.12 short ms\r\n";
        break;
    }
  }
  return bytes;
}

// What each checkpoint's record's stamp says, as the rows read it.
std::vector<std::int64_t> ModelCheckpointTimes(const std::string& bytes) {
  std::vector<std::int64_t> times;
  const std::vector<TModelRecord> records = ModelRecords(bytes);
  for (std::size_t r = 0; r < records.size(); r += kRecordsPerCheckpoint) {
    const std::string& b = records[r].Bytes;
    const std::size_t stamp = reading::StampLengthOf(b.data(), b.size());
    times.push_back(
        stamp == 0 ? -1 : TCaptureDocument::StampMs(reading::StampKeyOf(b.data(), stamp - 1)));
  }
  // A checkpoint right at the end, its record not begun.
  if (!bytes.empty() && bytes.back() == '\n' && records.size() % kRecordsPerCheckpoint == 0)
    times.push_back(-1);
  return times;
}

class CheckpointStampTest : public TimelineTest,
                            public ::testing::WithParamInterface<std::size_t> {};

TEST_P(CheckpointStampTest, indexingNotesEachCheckpointsStampAcrossBufferAndAppendEdges) {
  TCaptureDocument::SetBufferSize(GetParam());
  const std::string bytes = AwkwardRecords();
  {
    SCOPED_TRACE("read whole");
    WriteFile(Path, bytes);
    TCaptureDocument document;
    ASSERT_TRUE(OpenIndexed(document, Path));
    EXPECT_EQ(document.CheckpointTimes(), ModelCheckpointTimes(bytes));
  }
  {
    // Grown in pieces that end inside checkpoint records' stamps, told of each as the
    // session's writer tells it; a torn last record at the end of each piece.
    SCOPED_TRACE("grown");
    WriteFile(Path, "");
    TCaptureDocument document;
    ASSERT_TRUE(OpenIndexed(document, Path));
    std::size_t at = 0;
    for (std::size_t piece = 1; at < bytes.size(); ++piece) {
      const std::size_t n =
          std::min(bytes.size() - at, 5 + piece * 37 % 23 + (piece % 9 == 0 ? 3000 : 0));
      WriteFile(Path, bytes.substr(at, n), true);
      at += n;
      document.Appended();
      ASSERT_TRUE(WaitFor([&] { return document.Indexed() && document.IndexedBytes() == at; }));
      EXPECT_EQ(document.CheckpointTimes(), ModelCheckpointTimes(bytes.substr(0, at)))
          << "at " << at;
      if (HasFailure()) break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BufferSizes, CheckpointStampTest,
                         ::testing::Values(16, 64, 1000, 1u << 20));

TEST_F(TimelineTest, checkpointTimesTakeTheShiftsAndGoWithTheHead) {
  std::vector<TTimed> records;
  for (int i = 0; i < 64 * 6; ++i) records.push_back({i * 10, "line"});
  WriteFile(Path, FileOf(records));
  TCaptureDocument document;
  ASSERT_TRUE(OpenIndexed(document, Path));
  document.SetTimeShift(64 * 3, 5000);
  std::vector<std::int64_t> expected;
  for (int b = 0; b < 6; ++b) expected.push_back(kBaseMs + b * 640 - (b >= 3 ? 5000 : 0));
  expected.push_back(-1);  // the checkpoint at the end, no record there yet
  EXPECT_EQ(document.CheckpointTimes(), expected);
  EXPECT_EQ(document.DropHead(128), 128u);
  expected.erase(expected.begin(), expected.begin() + 2);
  ASSERT_TRUE(WaitFor([&] { return document.Indexed(); }));
  EXPECT_EQ(document.CheckpointTimes(), expected);
}

TEST(StampTimeTest, millisecondsGoBackToTheirStamp) {
  for (const std::int64_t key :
       {20261231235959999LL, 20270101000000000LL, 20240229120000001LL, 20240301000000000LL,
        20000229235959000LL, 21000301000000000LL, 19991231000000000LL, 20280228235959999LL}) {
    EXPECT_EQ(TCaptureDocument::KeyOfMs(TCaptureDocument::StampMs(key)), key) << key;
  }
}

}  // namespace
