// Byte soup as a capture file: the index's line feed counting and checkpoints, the
// filter's matching of whole stretches of records and of single records, the same
// cut into pieces for several threads (through a file of its own), and the bit set the
// rows are taken from, each held against a plain model.
//
// Input: a mode byte (pattern kind, and how the bytes are fed to the index), a
// pattern length, the pattern as device text, then the file. The model splits the
// file at LF, drops the CR of CR LF, takes the line column after a well-formed stamp
// (to the second or to the millisecond),
// and asks the line matcher about each decoded line; it carries no coverage.
#include <unistd.h>

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "capture/DeviceText.h"
#include "reading/RecordBits.h"
#include "reading/RecordMatcher.h"
#include "reading/RecordScan.h"
#include "reading/SplitMatch.h"
#include "reading/TextPattern.h"

#define NO_COVERAGE __attribute__((no_sanitize("coverage"), noinline))

using namespace reading;

namespace {

constexpr std::size_t kMaxFile = 8192;
constexpr std::size_t kMaxPattern = 16;

struct TModelRecord {
  std::size_t Start = 0;
  std::size_t Length = 0;  // without the line end
};

NO_COVERAGE std::vector<TModelRecord> SplitRecords(const std::string& file) {
  std::vector<TModelRecord> records;
  std::size_t at = 0;
  while (at < file.size()) {
    const std::size_t lf = file.find('\n', at);
    TModelRecord record{at, (lf == std::string::npos ? file.size() : lf) - at};
    if (lf != std::string::npos && record.Length > 0 && file[lf - 1] == '\r') --record.Length;
    records.push_back(record);
    at = lf == std::string::npos ? file.size() : lf + 1;
  }
  return records;
}

// The length of a well-formed stamp and its blank, "DD-MM-YYYY HH:NN:SS " or
// "DD-MM-YYYY HH:NN:SS.zzz ", at the record's start; 0 for none.
NO_COVERAGE std::size_t ModelStamp(const char* r, std::size_t n) {
  const auto fits = [&](const char* shape, std::size_t length) {
    if (n < length) return false;
    for (std::size_t i = 0; i < length; ++i) {
      const bool digit = r[i] >= '0' && r[i] <= '9';
      if (shape[i] == 'd' ? !digit : r[i] != shape[i]) return false;
    }
    return true;
  };
  const std::size_t length = fits("dd-dd-dddd dd:dd:dd ", 20)       ? 20
                             : fits("dd-dd-dddd dd:dd:dd.ddd ", 24) ? 24
                                                                    : 0;
  if (length == 0) return 0;
  auto number = [&](int at) { return (r[at] - '0') * 10 + (r[at + 1] - '0'); };
  const bool inRange = number(0) >= 1 && number(0) <= 31 && number(3) >= 1 && number(3) <= 12 &&
                       number(11) <= 23 && number(14) <= 59 && number(17) <= 60;
  return inRange ? length : 0;
}

NO_COVERAGE bool ModelMatches(const TTextMatcher& matcher, const char* record, std::size_t n) {
  const std::size_t start = ModelStamp(record, n);
  return matcher.Matches(DecodeDeviceText(record + start, n - start));
}

NO_COVERAGE void CheckIndex(const std::string& file, std::size_t piece) {
  TCheckpointCollector collector(0, 0, 0);
  for (std::size_t at = 0; at < file.size(); at += piece)
    collector.Feed(file.data() + at, std::min(piece, file.size() - at));
  std::vector<std::uint64_t> expected{0};
  std::uint64_t lineFeeds = 0;
  std::uint64_t recordStart = 0;
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (file[i] != '\n') continue;
    ++lineFeeds;
    recordStart = i + 1;
    if (lineFeeds % kRecordsPerCheckpoint == 0) expected.push_back(i + 1);
  }
  CHECK(collector.Offset() == file.size());
  CHECK(collector.LineFeeds() == lineFeeds);
  CHECK(collector.RecordStart() == recordStart);
  CHECK(collector.Take() == expected);
  CHECK(CountLineFeeds(file.data(), file.size()) == lineFeeds);
  const char* last = FindLastLineFeed(file.data(), file.size());
  CHECK(last == nullptr ? lineFeeds == 0
                        : static_cast<std::uint64_t>(last - file.data()) + 1 == recordStart);
}

NO_COVERAGE void CheckBits(const TRecordBits& bits, const std::vector<bool>& model,
                           std::uint64_t shift) {
  TRecordBits placed;
  placed.Resize(shift);
  for (std::uint64_t i = 0; i < shift; i += 3) placed.Set(i);
  placed.Place(shift, bits);
  placed.Rank();
  CHECK(placed.Size() == shift + model.size());
  std::uint64_t count = (shift + 2) / 3;  // the bits before `shift` stay
  for (std::uint64_t i = 0; i < model.size(); ++i) {
    CHECK(placed.CountBefore(shift + i) == count);
    CHECK(placed.Get(shift + i) == model[i]);
    if (!model[i]) continue;
    CHECK(placed.Select(count) == shift + i);
    CHECK(placed.NextSet(shift) <= shift + i);
    CHECK(placed.PreviousSet(shift + i) == shift + i);
    ++count;
  }
  CHECK(placed.Count() == count);
  CHECK(placed.Select(count) == placed.Size());
}

// The file the split match reads: one per process (parallel runs have their own),
// removed at the end.
struct TScratchFile {
  std::string Path;
  TScratchFile() {
    const char* dir = std::getenv("TMPDIR");
    Path = std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/fuzz_capture_record.XXXXXX";
    const int fd = mkstemp(Path.data());
    if (fd < 0)
      Path.clear();
    else
      close(fd);
  }
  ~TScratchFile() {
    if (!Path.empty()) unlink(Path.c_str());
  }
};

NO_COVERAGE const std::string& ScratchFile() {
  static const TScratchFile file;
  return file.Path;
}

// The filter's match over the file cut into pieces of whole records for 2 to 4 threads,
// with buffers so small that the pieces are many and long records cross them.
NO_COVERAGE void CheckSplit(const std::string& file, const TTextMatcher& matcher,
                            const std::vector<TModelRecord>& records,
                            const std::vector<bool>& expected, std::uint8_t mode) {
  const std::string& path = ScratchFile();
  CHECK(!path.empty());
  std::FILE* out = std::fopen(path.c_str(), "wb");
  CHECK(out != nullptr);
  CHECK(std::fwrite(file.data(), 1, file.size(), out) == file.size());
  CHECK(std::fclose(out) == 0);
  TOpenFailure failure = TOpenFailure::None;
  const std::unique_ptr<TReadOnlyFile> opened = TReadOnlyFile::Open(path, &failure);
  CHECK(opened != nullptr);
  TMatchRun run;
  run.To = file.size();
  TScanControl control;
  CHECK(RunMatchSplit(*opened, matcher, 16 + (mode >> 5) * 7u, 2 + mode % 3, control, run));
  CHECK(run.Records == records.size());
  CHECK(run.Bits.Size() == records.size());
  for (std::size_t r = 0; r < records.size(); ++r) CHECK(run.Bits.Get(r) == expected[r]);
  const std::size_t lastLineFeed = file.rfind('\n');
  const std::uint64_t complete = lastLineFeed == std::string::npos ? 0 : lastLineFeed + 1;
  CHECK(run.CompleteEnd == complete);
  CHECK(run.CompleteRecords == records.size() - (complete < file.size() ? 1 : 0));
  CHECK(run.End == file.size());
  CHECK(control.Done.load() == file.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const std::size_t patternLength = std::min<std::size_t>(data[1] % (kMaxPattern + 1), size - 2);
  const char* patternBytes = reinterpret_cast<const char*>(data + 2);
  const std::string file(patternBytes + patternLength,
                         std::min(size - 2 - patternLength, kMaxFile));

  CheckIndex(file, 1 + (mode >> 2) * 13u);

  const TTextPattern pattern{DecodeDeviceText(patternBytes, patternLength), (mode & 1) != 0,
                             (mode & 2) != 0};
  const TTextMatcher matcher(pattern);
  if (matcher.IsEmpty() || !matcher.IsValid()) return 0;
  const std::vector<TModelRecord> records = SplitRecords(file);
  std::vector<bool> expected(records.size());
  for (std::size_t r = 0; r < records.size(); ++r)
    expected[r] = ModelMatches(matcher, file.data() + records[r].Start, records[r].Length);

  TRecordMatcher scanner(matcher);
  TRecordBits bits;
  bits.Resize(file.size() + 1);
  const std::uint64_t found = scanner.ScanRecords(file.data(), file.size(), bits, 0);
  CHECK(found == records.size());
  bits.Resize(found);
  for (std::size_t r = 0; r < records.size(); ++r) {
    CHECK(bits.Get(r) == expected[r]);
    CHECK(scanner.MatchRecord(file.data() + records[r].Start, records[r].Length) == expected[r]);
  }
  CheckBits(bits, expected, mode % 70);
  // Files too short to be cut are matched in one piece, as above.
  if (file.size() >= 128) CheckSplit(file, matcher, records, expected, mode);
  return 0;
}
