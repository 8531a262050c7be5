// A match cut into pieces for several threads: joined, it is one scan's outcome bit for
// bit, wherever the cuts fall (inside long records, in files with few line feeds, past
// the file's end), and it stops when cancelled.
#include <gtest/gtest.h>

#include <QRandomGenerator>

#include "ReadingTestSupport.h"
#include "reading/SplitMatch.h"

using namespace reading;

namespace {

// Records of every length a cut can fall into: short and empty ones, ones far longer
// than the buffers, stamped or not, CR LF or LF alone, and a torn last one when asked.
std::string MixedCapture(int records, quint32 seed, bool torn) {
  QRandomGenerator random(seed);
  // "Ошибка" and "ОШИБКА" in Windows-1251, as the device writes them.
  const char* words[] = {"tcp_receive",
                         "udp",
                         "\xce\xf8\xe8\xe1\xea\xe0",
                         "\xce\xd8\xc8\xc1\xca\xc0",
                         "x",
                         "0x2000abcd",
                         "] ",
                         "\t"};
  std::string bytes;
  for (int r = 0; r < records; ++r) {
    if (random.bounded(3) != 0) bytes += "01-01-2025 10:00:00 ";
    const int kind = random.bounded(40);
    const int count = kind == 0 ? 900 : kind < 4 ? 0 : random.bounded(12);
    for (int w = 0; w < count; ++w) {
      bytes += words[random.bounded(8)];
      bytes += ' ';
    }
    bytes += random.bounded(5) == 0 ? "\n" : "\r\n";
  }
  if (torn) bytes += "01-01-2025 10:00:00 tcp_receive, the last one torn";
  return bytes;
}

struct TFileCase {
  const char* Name;
  std::string Bytes;
};

std::vector<TFileCase> FileCases() {
  std::string noLineFeed(20000, 'a');
  noLineFeed += "tcp_receive";
  std::string lineFeeds(5000, '\n');
  return {
      {"mixed", MixedCapture(700, 3, false)},
      {"mixed, torn", MixedCapture(700, 5, true)},
      {"one record without a line feed", noLineFeed},
      {"line feeds alone", lineFeeds},
      {"one long record among short ones",
       "a\r\n" + std::string(30000, 'b') + "\xce\xf8\xe8\xe1\xea\xe0\r\nc tcp_receive\r\n"},
  };
}

// What the split and the single scan both gave, for comparing.
struct TOutcome {
  bool Ok;
  std::vector<std::uint64_t> Words;
  std::uint64_t Size, Records, CompleteRecords, CompleteEnd, End, Done;
  bool Failed;
  bool operator==(const TOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TOutcome& o) {
  return out << "ok " << o.Ok << " bits " << o.Size << " records " << o.Records << " complete "
             << o.CompleteRecords << " to " << o.CompleteEnd << " end " << o.End << " done "
             << o.Done << " failed " << o.Failed;
}

TOutcome Outcome(bool ok, const TMatchRun& run, const TScanControl& control) {
  return {ok,          run.Bits.Words(),    run.Bits.Size(),
          run.Records, run.CompleteRecords, run.CompleteEnd,
          run.End,     control.Done.load(), run.Failed};
}

TOutcome Match(const TReadOnlyFile& file, const TTextPattern& pattern, std::size_t buffer,
               int workers, std::uint64_t from, std::uint64_t firstRecord, std::uint64_t to) {
  TMatchRun run;
  run.From = from;
  run.FirstRecord = firstRecord;
  run.To = to;
  TScanControl control;
  const TTextMatcher matcher(pattern);
  const bool ok = workers == 0 ? RunMatch(file, matcher, buffer, control, run)
                               : RunMatchSplit(file, matcher, buffer, workers, control, run);
  return Outcome(ok, run, control);
}

std::unique_ptr<TReadOnlyFile> OpenFile(const QString& path) {
  TOpenFailure failure = TOpenFailure::None;
  return TReadOnlyFile::Open(path.toStdString(), &failure);
}

class SplitMatchTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureApplication(); }
  QTemporaryDir Folder;
};

TEST_F(SplitMatchTest, JoinedPiecesAreOneScanBitForBit) {
  const std::vector<TTextPattern> patterns = {
      {QStringLiteral("tcp_receive"), true, false},
      {QStringLiteral("ошибка"), false, false},
      {QStringLiteral("^$"), false, true},
      {QStringLiteral("b+Ош|udp"), false, true},
  };
  int files = 0;
  for (const TFileCase& c : FileCases()) {
    const QString path = Folder.filePath(QStringLiteral("capture%1.txt").arg(files++));
    WriteFile(path, c.Bytes);
    const std::unique_ptr<TReadOnlyFile> file = OpenFile(path);
    ASSERT_TRUE(file);
    const std::vector<TModelRecord> records = ModelRecords(c.Bytes);
    // A stretch from a record in the middle (as a filter carried on over new records
    // starts), and one asked for past the file's end (the file shorter than it was).
    std::uint64_t middle = 0, middleRecord = 0;
    for (; middleRecord < records.size() / 2; ++middleRecord)
      middle += records[middleRecord].Raw.size();
    struct TStretch {
      std::uint64_t From, FirstRecord, To;
    };
    const TStretch stretches[] = {{0, 0, c.Bytes.size()},
                                  {middle, middleRecord, c.Bytes.size()},
                                  {0, 0, c.Bytes.size() + 7000}};
    for (const TTextPattern& pattern : patterns) {
      for (const TStretch& s : stretches) {
        for (const std::size_t buffer : {16u, 100u, 4096u}) {
          SCOPED_TRACE(std::string(c.Name) + ", " + pattern.Text.toStdString() + ", from " +
                       std::to_string(s.From) + " to " + std::to_string(s.To) + ", buffer " +
                       std::to_string(buffer));
          const TOutcome one = Match(*file, pattern, buffer, 0, s.From, s.FirstRecord, s.To);
          if (s.From == 0) {
            ASSERT_EQ(one.Records, records.size());
          }
          for (const int workers : {2, 3, 8}) {
            ASSERT_EQ(Match(*file, pattern, buffer, workers, s.From, s.FirstRecord, s.To), one)
                << workers << " workers";
          }
        }
      }
    }
  }
}

TEST_F(SplitMatchTest, ACancelledSplitMatchSaysSo) {
  const std::string bytes = MixedCapture(3000, 9, false);
  const QString path = Folder.filePath(QStringLiteral("capture.txt"));
  WriteFile(path, bytes);
  const std::unique_ptr<TReadOnlyFile> file = OpenFile(path);
  ASSERT_TRUE(file);
  TMatchRun run;
  run.To = bytes.size();
  TScanControl control;
  control.Cancel = true;
  EXPECT_FALSE(RunMatchSplit(*file, TTextMatcher({QStringLiteral("udp"), false, false}), 64, 4,
                             control, run));
  EXPECT_LT(run.End, bytes.size());
}

// The document with threads and without: the same rows and the same find count.
TEST_F(SplitMatchTest, TheDocumentFiltersAndFindsAlikeWithOneThreadOrSeveral) {
  TCaptureDocument::SetBufferSize(64);
  const std::string bytes = MixedCapture(4000, 11, true);
  const QString path = Folder.filePath(QStringLiteral("capture.txt"));
  WriteFile(path, bytes);
  struct TSeen {
    std::vector<std::uint64_t> Rows;
    std::uint64_t Found = 0;
    bool operator==(const TSeen&) const = default;
  };
  std::vector<TSeen> seen;
  for (const int workers : {1, 4}) {
    TCaptureDocument::SetScanWorkers(workers);
    TCaptureDocument document;
    ASSERT_TRUE(OpenIndexed(document, path));
    bool filtered = false, found = false;
    QObject::connect(&document, &TCaptureDocument::filterDone, [&](bool) { filtered = true; });
    QObject::connect(&document, &TCaptureDocument::findDone, [&](bool) { found = true; });
    ASSERT_TRUE(document.SetFilter({QStringLiteral("udp|ошибка"), false, true}));
    ASSERT_TRUE(document.SetFindPattern({QStringLiteral("0x2000"), false, false}));
    ASSERT_TRUE(WaitFor([&] { return filtered && found; }));
    TSeen s;
    for (std::uint64_t row = 0; row < document.RowCount(); ++row)
      s.Rows.push_back(document.RecordOfRow(row));
    s.Found = document.FindCount();
    seen.push_back(s);
  }
  TCaptureDocument::SetScanWorkers(0);
  TCaptureDocument::SetBufferSize(TCaptureDocument::kBufferSize);
  EXPECT_GT(seen[0].Rows.size(), 100u);
  EXPECT_GT(seen[0].Found, 10u);
  EXPECT_EQ(seen[1], seen[0]);
}

}  // namespace
