// The byte-level work on capture records: counting line feeds fast, noting where
// every 64th record begins, and reading a record's time stamp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace reading {

// Records per checkpoint of the index: record r is found from checkpoint r / 64.
inline constexpr std::uint64_t kRecordsPerCheckpoint = 64;
// "DD-MM-YYYY HH:NN:SS " before the line, or with milliseconds
// "DD-MM-YYYY HH:NN:SS.zzz ": the stamp and its blank.
inline constexpr std::size_t kStampLength = 20;
inline constexpr std::size_t kMsStampLength = 24;
inline constexpr std::size_t kMaxStampLength = kMsStampLength;

std::size_t CountLineFeeds(const char* p, std::size_t n);
// The first (last) line feed in [p, p + n), or null.
const char* FindLineFeed(const char* p, std::size_t n);
const char* FindLastLineFeed(const char* p, std::size_t n);

// "DD-MM-YYYY HH:NN:SS" to YYYYMMDDHHNNSSzzz, the milliseconds taken from a ".zzz"
// that follows (0 without one); -1 when n < 19 or it is not well formed.
std::int64_t StampKeyOf(const char* text, std::size_t n);
// The length of the stamp and its blank a record (its bytes without the line end) begins
// with: kStampLength, kMsStampLength, or 0 when it has none.
std::size_t StampLengthOf(const char* record, std::size_t n);
inline bool RecordHasStamp(const char* record, std::size_t n) {
  return StampLengthOf(record, n) != 0;
}
// A time typed the way the rows show it, "DD-MM-YYYY HH:NN:SS" with or without ".zzz",
// blanks around it aside, as a key like StampKeyOf's. A time alone ("HH:NN:SS[.zzz]") is
// taken on `date` ("DD-MM-YYYY") when one is given. -1 when it cannot be read as a time
// of a real day: nothing is guessed.
std::int64_t TypedTimeKey(std::string text, const std::string& date = {});

// Bytes of a record without its line end: `end` is where its LF is, or the end of
// the file for a torn last record; the CR of a CR LF goes too.
inline std::size_t ContentLength(const char* record, std::size_t toEnd, bool endsWithLineFeed) {
  return endsWithLineFeed && toEnd > 0 && record[toEnd - 1] == '\r' ? toEnd - 1 : toEnd;
}

// A checkpoint and the stamp its record begins with: its key (StampKeyOf), -1 for none.
struct TCheckpointStamp {
  std::uint64_t Offset = 0;
  std::int64_t Key = -1;
};

// The first bytes of a checkpoint's record while the rest is still to come: its stamp
// is read once kMaxStampLength of them, or its line end, are there (or the 20th byte
// tells that the stamp has no milliseconds).
struct TStampCarry {
  bool Open = false;
  std::uint64_t Offset = 0;  // where the record begins
  std::size_t Length = 0;
  char Bytes[kMaxStampLength] = {};
};

// Notes where every 64th record begins in bytes fed in file order, and the stamp each
// such record begins with. Records are numbered by the line feeds before them.
class TCheckpointCollector {
 public:
  // Feeding starts at `offset`, after `lineFeeds` line feeds, the last of them just
  // before `recordStart` (all 0 for a new file); `carry` is what an earlier feeding
  // left of its last checkpoint's stamp.
  TCheckpointCollector(std::uint64_t offset, std::uint64_t lineFeeds, std::uint64_t recordStart,
                       const TStampCarry& carry = {});

  void Feed(const char* p, std::size_t n);

  std::uint64_t Offset() const { return FOffset; }            // bytes fed end here
  std::uint64_t LineFeeds() const { return FLineFeeds; }      // complete records
  std::uint64_t RecordStart() const { return FRecordStart; }  // after the last LF
  // Offsets of records 64k found since the last Take (record 0's included when
  // feeding began at 0).
  std::vector<std::uint64_t> Take();
  // The stamps read since the last TakeStamps, in order; a checkpoint's comes once its
  // record's first bytes are all there, so it may come after the checkpoint itself.
  std::vector<TCheckpointStamp> TakeStamps();
  const TStampCarry& Carry() const { return FCarry; }

 private:
  void CarryOn(const char* p, std::size_t n);

  std::uint64_t FOffset;
  std::uint64_t FLineFeeds;
  std::uint64_t FRecordStart;
  std::vector<std::uint64_t> FFound;
  std::vector<TCheckpointStamp> FStamps;
  TStampCarry FCarry;
};

}  // namespace reading
