// The records over time: the stamps indexing notes for its checkpoints, and the buckets
// made from them, held against the times the test wrote into the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ReadingTestSupport.h"
#include "reading/RecordScan.h"
#include "reading/Timeline.h"

namespace {

using reading::kRecordsPerCheckpoint;
using reading::TTimeline;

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
  EXPECT_EQ(document.DropHead(static_cast<std::uint64_t>(document.RecordOffset(128))), 128u);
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

// ---- The buckets

// Every 10 ms a record for 2048 records, a gap of 40 s, 2000 more every 10 ms and a last at
// 79,999 ms: 80 buckets of a second each. Two checkpoints' records (5 and 40) have no stamp.
std::vector<TTimed> BurstsWithAGap() {
  std::vector<TTimed> records;
  const auto add = [&](std::int64_t after) {
    const std::size_t i = records.size();
    std::string line = "line " + std::to_string(i);
    if (i % 3 == 0) line += " hit";
    if (i % 5 == 0) line += " five";
    records.push_back({after, line});
  };
  for (int i = 0; i < 2048; ++i) add(10 * i);
  for (int j = 0; j < 2000; ++j) add(60000 + 10 * j);
  add(79999);
  records[5 * kRecordsPerCheckpoint].After = -1;
  records[40 * kRecordsPerCheckpoint].After = -1;
  return records;
}

// The time each record is at: an unstamped one at the time its neighbours put it.
std::int64_t TimeOf(const std::vector<TTimed>& records, std::size_t i) {
  if (records[i].After >= 0) return records[i].After;
  return (records[i - 1].After + records[i + 1].After) / 2;
}

TEST_F(TimelineTest, bucketsCountTheRecordsOfTheirTimeAndTheGapIsEmpty) {
  const std::vector<TTimed> records = BurstsWithAGap();
  WriteFile(Path, FileOf(records));
  TCaptureDocument document;
  ASSERT_TRUE(OpenIndexed(document, Path));
  ASSERT_EQ(document.CheckpointTimes()[5], -1);
  // With a filter, a find among the shown, two marks and two events.
  bool filtered = false, found = false;
  QObject::connect(&document, &TCaptureDocument::filterDone, [&](bool) { filtered = true; });
  QObject::connect(&document, &TCaptureDocument::findDone, [&](bool) { found = true; });
  ASSERT_TRUE(document.SetFilter({QStringLiteral("hit"), false, false}));
  ASSERT_TRUE(WaitFor([&] { return filtered; }));
  ASSERT_TRUE(document.SetFindPattern({QStringLiteral("five"), false, false}));
  ASSERT_TRUE(WaitFor([&] { return found; }));
  document.SetMark(150, QString());
  document.SetMark(3000, QString());
  document.MarkEvent(2047);
  document.MarkEvent(2048);

  TTimeline timeline;
  timeline.Build(document, 80);
  ASSERT_TRUE(timeline.Timed());
  ASSERT_EQ(timeline.Buckets().size(), 80u);
  EXPECT_EQ(timeline.Records(), records.size());
  std::vector<std::uint64_t> count(80), shown(80), hits(80), marks(80), events(80);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto k = static_cast<std::size_t>(TimeOf(records, i) / 1000);
    ++count[k];
    if (i % 3 == 0) ++shown[k];
    if (i % 15 == 0) ++hits[k];
    if (i == 150 || i == 3000) ++marks[k];
    if (i == 2047 || i == 2048) ++events[k];
  }
  for (std::size_t k = 0; k < 80; ++k) {
    SCOPED_TRACE(k);
    const reading::TTimelineBucket& bucket = timeline.Buckets()[k];
    EXPECT_EQ(bucket.FromMs, kBaseMs + static_cast<std::int64_t>(k) * 1000);
    EXPECT_EQ(bucket.ToMs, kBaseMs + static_cast<std::int64_t>(k + 1) * 1000);
    EXPECT_EQ(bucket.Records(), count[k]);
    EXPECT_EQ(bucket.Shown, shown[k]);
    EXPECT_EQ(bucket.Found, hits[k]);
    EXPECT_EQ(bucket.Marks, marks[k]);
    EXPECT_EQ(bucket.Events, events[k]);
    if (k >= 21 && k < 60) {
      EXPECT_EQ(bucket.Records(), 0u) << "in the gap";
    }
  }
  EXPECT_EQ(timeline.MostRecords(), *std::max_element(count.begin(), count.end()));
  for (const std::uint64_t r : {0u, 999u, 1000u, 2047u, 2048u, 4047u, 4048u})
    EXPECT_EQ(timeline.BucketOfRecord(r), static_cast<int>(TimeOf(records, r) / 1000)) << r;
  EXPECT_EQ(timeline.BucketOfRecord(records.size()), -1);
}

TEST_F(TimelineTest, aBucketBeginsAtTheFirstRecordAtOrAfterItsStart) {
  const std::vector<TTimed> records = BurstsWithAGap();
  WriteFile(Path, FileOf(records));
  TCaptureDocument document;
  ASSERT_TRUE(OpenIndexed(document, Path));
  TTimeline timeline;
  timeline.Build(document, 80);
  for (int k = 0; k < 80; ++k) {
    std::size_t first = 0;
    while (first < records.size() && records[first].After < k * 1000) ++first;
    EXPECT_EQ(timeline.FirstRecordAtOrAfter(document, k), first) << k;
  }
  // In 160 buckets of half a second: 20,000 ms, inside the last block before the gap, and
  // 20,500 ms, past its last record, in the gap: the first record after it.
  timeline.Build(document, 160);
  EXPECT_EQ(timeline.FirstRecordAtOrAfter(document, 40), 2000u);
  EXPECT_EQ(timeline.FirstRecordAtOrAfter(document, 41), 2048u);
}

TEST_F(TimelineTest, stampsToTheSecondLeaveNoFalseGaps) {
  // 10 s of records stamped to the second, 30 s silent, 10 s more; at 100 and at 1000 a
  // second (a block of records in 0.64 s, or in 0.064 s).
  for (const int perSecond : {100, 1000}) {
    SCOPED_TRACE(perSecond);
    std::string bytes;
    for (int s = 0; s < 50; ++s) {
      if (s >= 10 && s < 40) continue;
      for (int i = 0; i < perSecond; ++i) bytes += StampAt(s * 1000, false) + "line\r\n";
    }
    WriteFile(Path, bytes);
    TCaptureDocument document;
    ASSERT_TRUE(OpenIndexed(document, Path));
    TTimeline timeline;
    // Quarter seconds: finer than the stamps.
    timeline.Build(document, 200);
    ASSERT_TRUE(timeline.Timed());
    EXPECT_EQ(timeline.Buckets().front().FromMs, kBaseMs);
    EXPECT_EQ(timeline.Buckets().back().ToMs, kBaseMs + 50000);
    for (std::size_t second = 0; second < 50; ++second) {
      SCOPED_TRACE(second);
      const bool silent = second >= 10 && second < 40;
      std::uint64_t total = 0;
      for (std::size_t k = 4 * second; k < 4 * second + 4; ++k) {
        const std::uint64_t n = timeline.Buckets()[k].Records();
        total += n;
        if (silent) {
          EXPECT_EQ(n, 0u) << k;
        } else {
          EXPECT_GT(n, 0u) << k;
        }
      }
      const auto expected = static_cast<std::uint64_t>(silent ? 0 : perSecond);
      EXPECT_LE(total > expected ? total - expected : expected - total, kRecordsPerCheckpoint);
    }
  }
}

TEST_F(TimelineTest, aSlowSpellIsNoGapButASilenceInItIs) {
  // 2000 records 10 ms apart, 550 a fifth of a second apart with a silence of 20 s among
  // them, 2000 more 10 ms apart: 170 buckets of a second.
  std::vector<TTimed> records;
  std::int64_t t = 0;
  for (int i = 0; i < 2000; ++i, t += 10) records.push_back({t, "fast"});
  for (int i = 0; i < 550; ++i, t += 200) {
    if (i == 275) t += 20000;
    records.push_back({t, "slow"});
  }
  for (int i = 0; i < 2000; ++i, t += 10) records.push_back({t, "fast"});
  records.back().After = 169999;
  WriteFile(Path, FileOf(records));
  TCaptureDocument document;
  ASSERT_TRUE(OpenIndexed(document, Path));
  TTimeline timeline;
  timeline.Build(document, 170);
  ASSERT_EQ(timeline.Buckets().back().ToMs, kBaseMs + 170000);
  std::vector<std::uint64_t> count(170);
  for (const TTimed& r : records) ++count[static_cast<std::size_t>(r.After / 1000)];
  for (std::size_t k = 0; k < 170; ++k) {
    const std::uint64_t n = timeline.Buckets()[k].Records();
    // Where a block of records straddles a change of pace, its records are spread evenly.
    EXPECT_LE(n > count[k] ? n - count[k] : count[k] - n, kRecordsPerCheckpoint) << k;
    if (count[k] >= 5) {
      EXPECT_GT(n, 0u) << k << ": no gap in the slow spell";
    }
  }
  // The silence, 74.8 s to 95 s, in the middle of a block (records 2240 to 2303): its records
  // were read, and are on their own sides of it.
  for (std::size_t k = 60; k < 110; ++k) EXPECT_EQ(timeline.Buckets()[k].Records(), count[k]) << k;
}

TEST_F(TimelineTest, withoutStampsTheBucketsShareTheRecords) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += "no stamp " + std::to_string(i) + "\n";
  WriteFile(Path, bytes);
  TCaptureDocument document;
  ASSERT_TRUE(OpenIndexed(document, Path));
  TTimeline timeline;
  timeline.Build(document, 10);
  ASSERT_FALSE(timeline.Timed());
  for (int k = 0; k < 10; ++k) {
    const reading::TTimelineBucket& bucket = timeline.Buckets()[static_cast<std::size_t>(k)];
    EXPECT_EQ(bucket.FirstRecord, static_cast<std::uint64_t>(100 * k));
    EXPECT_EQ(bucket.Records(), 100u);
    EXPECT_EQ(bucket.FromMs, -1);
    EXPECT_EQ(timeline.FirstRecordAtOrAfter(document, k), static_cast<std::uint64_t>(100 * k));
  }
}

}  // namespace
