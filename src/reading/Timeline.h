// A capture document's records over time, for the strip beside the rows: counted into
// buckets of equal time, each with how many of them the filter shows, the find hits
// among those, the marks and the event rows.
//
// Made from the index alone, with no pass over the file: indexing notes the time of
// every checkpoint's record (one in 64), and the records between two such times are
// taken to come evenly between them. A checkpoint whose record has no stamp is left
// out, so that its records lie between its stamped neighbours. When the time between
// two checkpoints is far longer than the pace on either side of them would take, the
// records are taken to come at that pace after the first and the rest is a gap: the
// device was silent, or the session stopped. A spell that is slow throughout is slow
// beside itself, and no gap. The records of the longest gaps (a few blocks) are read, so
// that those before the silence and those after it are on their own sides.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

class TCaptureDocument;

namespace reading {

struct TTimelineBucket {
  // Its time, [FromMs, ToMs), on TCaptureRow::Ms's count; -1 when the records have none.
  std::int64_t FromMs = -1;
  std::int64_t ToMs = -1;
  // The records counted in it, [FirstRecord, EndRecord).
  std::uint64_t FirstRecord = 0;
  std::uint64_t EndRecord = 0;
  std::uint64_t Shown = 0;  // those of them the filter shows (all, without a filter)
  std::uint64_t Found = 0;  // find hits among the shown
  std::uint64_t Marks = 0;
  std::uint64_t Events = 0;
  std::uint64_t Records() const { return EndRecord - FirstRecord; }
};

class TTimeline {
 public:
  // Counts the document's records as they stand now into `buckets` of equal time (fewer
  // when the time is shorter than as many milliseconds), from the first record's time to
  // past the last's; when no checkpoint's record has a stamp, into buckets of as many
  // records each.
  void Build(TCaptureDocument& document, int buckets);

  bool Timed() const { return FTimed; }
  std::uint64_t Records() const { return FRecords; }  // as the document had them
  const std::vector<TTimelineBucket>& Buckets() const { return FBuckets; }
  std::uint64_t MostRecords() const { return FMost; }  // in the fullest bucket
  // The bucket a record is counted in; -1 for a record past them.
  int BucketOfRecord(std::uint64_t record) const;
  // Where the bucket begins in the records: the first record whose time is at or after
  // its start, read from the file among the records the index places there (its first
  // for the first bucket, and for buckets without time). RecordCount() when none.
  std::uint64_t FirstRecordAtOrAfter(TCaptureDocument& document, int bucket) const;

  // Checkpoint records whose times the last Build went by.
  std::size_t Knots() const { return FKnots.size(); }
  // Forgets what was read of the gaps: the records are numbered anew, or are others.
  void Forget();

 private:
  // A record whose time is known; the records up to the next knot come after it.
  struct TKnot {
    std::uint64_t Record;
    std::int64_t Ms;
  };
  // Records before the time `ms` as the knots place them.
  std::uint64_t RecordsBefore(double ms) const;
  // Time per record from knot i to the next, and how long its records take.
  double PaceOf(std::size_t i) const;
  double SpreadOf(std::size_t i) const;
  // Which knots' records take less time than there is to the next (the gaps), and where
  // the last knot's records end.
  void Spread();
  // Where the silence lies in the records from one knot to the next: the last stamped
  // time before it, and the first record after it with its time.
  struct TSplit {
    std::uint64_t To;  // the gap it was found for: its end and both times
    std::int64_t FromMs;
    std::int64_t ToMs;
    std::int64_t LastBefore;
    std::uint64_t After;
    std::int64_t AfterMs;
  };
  TSplit FindSplit(TCaptureDocument& document, const TKnot& from, const TKnot& to) const;
  // The longest gaps read for where their silence lies, so that their records stay on
  // its sides.
  void Refine(TCaptureDocument& document);
  std::int64_t StartOf(int bucket) const;

  bool FTimed = false;
  std::uint64_t FRecords = 0;
  std::vector<TKnot> FKnots;
  // The knots whose records take less than the time to the next (gaps), and how long they
  // take; in order of knot.
  std::vector<std::pair<std::size_t, double>> FGaps;
  std::int64_t FEndMs = 0;       // past the last record's time
  std::int64_t FResolution = 1;  // 1000 when every stamp is to the second
  std::vector<TTimelineBucket> FBuckets;
  std::uint64_t FMost = 0;
  std::map<std::uint64_t, TSplit> FSplits;  // by the gap's first record
};

}  // namespace reading
