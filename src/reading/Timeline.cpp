#include "reading/Timeline.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "reading/CaptureDocument.h"
#include "reading/RecordScan.h"

namespace reading {

namespace {

// Records between two checkpoints that took this many times the usual time for as many
// records are taken as a gap after the usual time.
constexpr double kGapFactor = 2;
// Stretches on each side of one whose median pace is the usual there.
constexpr std::size_t kSide = 3;
// The gaps whose last block is read to find where in it the silence ends, at most.
constexpr std::size_t kRefineGaps = 64;
// A click reads at most this many records to find where a bucket begins.
constexpr std::uint64_t kClickRecords = 64 * kRecordsPerCheckpoint;

}  // namespace

void TTimeline::Build(TCaptureDocument& document, int buckets) {
  FBuckets.clear();
  FKnots.clear();
  FGaps.clear();
  FTimed = false;
  FMost = 0;
  FResolution = 1;
  FRecords = document.RecordCount();
  const std::uint64_t n = FRecords;
  if (buckets <= 0 || n == 0) return;

  // The knots: checkpoint records with a time no earlier than any before (a clock set
  // back leaves its records where the time stood), and the last record.
  const std::vector<std::int64_t>& stamps = document.CheckpointStampMs();
  const auto& shifts = document.TimeShifts();
  const std::uint64_t blocks = std::min<std::uint64_t>(
      stamps.size(), (n + kRecordsPerCheckpoint - 1) / kRecordsPerCheckpoint);
  const std::vector<TCaptureRow> rows = document.ReadRecords(n - 1, 1);
  const TCaptureRow* last = !rows.empty() && rows.front().HasStamp() ? &rows.front() : nullptr;
  // Stamps to the second say only which second: the records of one come through it, from
  // the first knot of each second to the next's. To the millisecond, knots of one time are
  // a burst, and kept.
  bool seconds = last == nullptr || (last->Ms % 1000 == 0 && last->StampLength == kStampLength);
  for (std::uint64_t block = 0; block < blocks && seconds; ++block)
    seconds = stamps[block] < 0 || stamps[block] % 1000 == 0;
  const auto later = [&](std::int64_t ms) {
    return FKnots.empty() || ms > FKnots.back().Ms || (!seconds && ms == FKnots.back().Ms);
  };
  // Room for them all at once: doubling would leave as much again unused.
  FKnots.reserve(static_cast<std::size_t>(blocks) + 1 + kRefineGaps);
  // The time shifts walked beside the blocks, both in order of record.
  auto shift = shifts.begin();
  std::int64_t shiftMs = 0;
  for (std::uint64_t block = 0; block < blocks; ++block) {
    const std::uint64_t record = block * kRecordsPerCheckpoint;
    while (shift != shifts.end() && shift->first <= record) shiftMs = (shift++)->second;
    if (stamps[block] >= 0 && later(stamps[block] - shiftMs))
      FKnots.push_back({record, stamps[block] - shiftMs});
  }
  if (last != nullptr && later(last->Ms) && (FKnots.empty() || last->Record > FKnots.back().Record))
    FKnots.push_back({last->Record, last->Ms});

  if (FKnots.empty()) {
    // No time to go by: as many records in each bucket.
    FBuckets.resize(static_cast<std::size_t>(buckets));
    for (int k = 0; k < buckets; ++k) {
      FBuckets[static_cast<std::size_t>(k)].FirstRecord =
          n * static_cast<std::uint64_t>(k) / static_cast<std::uint64_t>(buckets);
      FBuckets[static_cast<std::size_t>(k)].EndRecord =
          n * static_cast<std::uint64_t>(k + 1) / static_cast<std::uint64_t>(buckets);
    }
  } else {
    FTimed = true;
    // Records before the first time known come with it.
    FKnots.front().Record = 0;
    FResolution = seconds ? 1000 : 1;
    Spread();
    Refine(document);
    // Whole milliseconds each, so that a bucket's time is what it says.
    buckets = static_cast<int>(std::min<std::int64_t>(buckets, FEndMs - FKnots.front().Ms));
    FBuckets.resize(static_cast<std::size_t>(buckets));
    std::uint64_t before = 0;
    for (int k = 0; k < buckets; ++k) {
      TTimelineBucket& bucket = FBuckets[static_cast<std::size_t>(k)];
      bucket.FromMs = StartOf(k);
      bucket.ToMs = StartOf(k + 1);
      bucket.FirstRecord = before;
      before =
          k + 1 == buckets ? n : std::max(before, RecordsBefore(static_cast<double>(bucket.ToMs)));
      bucket.EndRecord = before;
    }
  }

  // What is in each: counts of the filter's and the find's bits, marks and events.
  const std::vector<std::uint64_t> marks = document.MarkedRecords();
  const std::vector<std::uint64_t>& events = document.EventRecords();
  auto mark = marks.begin();
  auto event = events.begin();
  std::uint64_t shownBefore = document.RowOfRecord(0);
  std::uint64_t foundBefore = document.FoundBefore(0);
  for (TTimelineBucket& bucket : FBuckets) {
    const std::uint64_t shown = document.RowOfRecord(bucket.EndRecord);
    const std::uint64_t found = document.FoundBefore(bucket.EndRecord);
    bucket.Shown = shown - shownBefore;
    bucket.Found = found - foundBefore;
    shownBefore = shown;
    foundBefore = found;
    for (; mark != marks.end() && *mark < bucket.EndRecord; ++mark) ++bucket.Marks;
    for (; event != events.end() && *event < bucket.EndRecord; ++event) ++bucket.Events;
    FMost = std::max(FMost, bucket.Records());
  }
}

std::int64_t TTimeline::StartOf(int bucket) const {
  const std::int64_t from = FKnots.front().Ms;
  return from + (FEndMs - from) * bucket / static_cast<std::int64_t>(FBuckets.size());
}

double TTimeline::PaceOf(std::size_t i) const {
  return static_cast<double>(FKnots[i + 1].Ms - FKnots[i].Ms) /
         static_cast<double>(FKnots[i + 1].Record - FKnots[i].Record);
}

double TTimeline::SpreadOf(std::size_t i) const {
  if (i + 1 == FKnots.size()) return static_cast<double>(FEndMs - FKnots[i].Ms);
  const auto gap = std::lower_bound(
      FGaps.begin(), FGaps.end(), i,
      [](const std::pair<std::size_t, double>& g, std::size_t knot) { return g.first < knot; });
  if (gap != FGaps.end() && gap->first == i) return gap->second;
  return static_cast<double>(FKnots[i + 1].Ms - FKnots[i].Ms);
}

void TTimeline::Spread() {
  // The usual time per record beside a stretch, on one side: the median of the three
  // stretches there (of fewer, the quickest).
  const std::size_t segments = FKnots.size() - 1;
  const auto side = [&](std::size_t from, std::size_t to) {
    if (from >= to) return -1.0;
    if (to - from < kSide) {
      double quickest = PaceOf(from);
      for (std::size_t j = from + 1; j < to; ++j) quickest = std::min(quickest, PaceOf(j));
      return quickest;
    }
    const double a = PaceOf(from), b = PaceOf(from + 1), c = PaceOf(from + 2);
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
  };
  FGaps.clear();
  const auto resolution = static_cast<double>(FResolution);
  for (std::size_t i = 0; i < segments; ++i) {
    // Slower than both sides by far: a gap. A slow spell is slow beside itself on one
    // side at least, and two gaps close together do not hide each other.
    const double before = side(i > kSide ? i - kSide : 0, i);
    const double after = side(i + 1, std::min(segments, i + 1 + kSide));
    const double pace = std::max(before, after);
    const double took = static_cast<double>(FKnots[i + 1].Ms - FKnots[i].Ms);
    const double usual = std::max((pace < 0 ? PaceOf(i) : pace) *
                                      static_cast<double>(FKnots[i + 1].Record - FKnots[i].Record),
                                  resolution);
    if (took > kGapFactor * usual) FGaps.emplace_back(i, usual);
  }
  // Past the last record: its own time when known, else as long as the records after the
  // last knot take at the pace before it.
  const TKnot& end = FKnots.back();
  const double pace = side(segments > kSide ? segments - kSide : 0, segments);
  const double after = end.Record + 1 == FRecords
                           ? 0
                           : std::max(0.0, pace) * static_cast<double>(FRecords - end.Record);
  FEndMs = end.Ms + std::max(FResolution, static_cast<std::int64_t>(std::ceil(after)));
}

TTimeline::TSplit TTimeline::FindSplit(TCaptureDocument& document, const TKnot& from,
                                       const TKnot& to) const {
  // The next knot is the first checkpoint after the silence: the silence ends within the
  // block before it. The longest step between two stamped records there, the knot's own
  // time included, is it when it takes half the time at least.
  TSplit split{to.Record, from.Ms, to.Ms, -1, to.Record, to.Ms};
  const std::uint64_t first =
      std::max(from.Record, to.Record - std::min(to.Record, kRecordsPerCheckpoint + 1));
  const std::vector<TCaptureRow> rows =
      document.ReadRecords(first, static_cast<std::size_t>(to.Record - first));
  std::int64_t last = first == from.Record ? from.Ms : -1;
  std::int64_t longest = -1;
  const auto step = [&](std::int64_t ms, std::uint64_t record) {
    if (last >= 0 && ms - last > longest) {
      longest = ms - last;
      split.LastBefore = last;
      split.After = record;
      split.AfterMs = ms;
    }
    last = ms;
  };
  for (const TCaptureRow& row : rows)
    if (row.HasStamp()) step(row.Ms, row.Record);
  step(to.Ms, to.Record);
  if (2 * longest < to.Ms - from.Ms) split.LastBefore = -1;
  return split;
}

void TTimeline::Refine(TCaptureDocument& document) {
  if (FGaps.empty()) return;
  // The longest gaps, in order of knot.
  std::vector<std::size_t> longest(FGaps.size());
  for (std::size_t g = 0; g < FGaps.size(); ++g) longest[g] = g;
  const auto silent = [&](std::size_t g) {
    const std::size_t i = FGaps[g].first;
    return static_cast<double>(FKnots[i + 1].Ms - FKnots[i].Ms) - FGaps[g].second;
  };
  const std::size_t refined = std::min(longest.size(), kRefineGaps);
  std::partial_sort(longest.begin(), longest.begin() + static_cast<std::ptrdiff_t>(refined),
                    longest.end(),
                    [&](std::size_t a, std::size_t b) { return silent(a) > silent(b); });
  longest.resize(refined);
  std::sort(longest.begin(), longest.end());

  // Each read for where its silence is (once: the splits are kept for the next build). The
  // records before it come until the last of them, those after it from the first: a knot of
  // its own, whose records take the time to the next.
  std::map<std::uint64_t, TSplit> splits;
  std::vector<std::pair<std::size_t, TKnot>> added;  // after which knot
  for (const std::size_t g : longest) {
    const std::size_t i = FGaps[g].first;
    const TKnot from = FKnots[i];
    const TKnot to = FKnots[i + 1];
    const auto known = FSplits.find(from.Record);
    const TSplit split = known != FSplits.end() && known->second.To == to.Record &&
                                 known->second.FromMs == from.Ms && known->second.ToMs == to.Ms
                             ? known->second
                             : FindSplit(document, from, to);
    splits.emplace(from.Record, split);
    if (split.LastBefore < from.Ms) continue;  // nothing read that tells
    // The last record before the silence takes a record's usual time, or its second.
    const double pace = std::max(FGaps[g].second / static_cast<double>(to.Record - from.Record),
                                 static_cast<double>(FResolution));
    FGaps[g].second = std::min(static_cast<double>(split.LastBefore - from.Ms) + pace,
                               static_cast<double>(split.AfterMs - from.Ms));
    if (split.After > from.Record && split.After < to.Record && split.AfterMs >= from.Ms &&
        split.AfterMs <= to.Ms)
      added.emplace_back(i, TKnot{split.After, split.AfterMs});
  }
  FSplits = std::move(splits);
  if (added.empty()) return;
  // In place, from the back; the gaps' knots move down by the knots put before them.
  std::size_t to = FKnots.size() + added.size();
  FKnots.resize(to);
  std::size_t from = FKnots.size() - added.size();
  for (auto it = added.rbegin(); it != added.rend(); ++it) {
    while (from > it->first + 1) FKnots[--to] = FKnots[--from];
    FKnots[--to] = it->second;
  }
  auto next = added.begin();
  std::size_t before = 0;
  for (auto& gap : FGaps) {
    for (; next != added.end() && next->first < gap.first; ++next) ++before;
    gap.first += before;
  }
}

void TTimeline::Forget() {
  FSplits.clear();
}

std::uint64_t TTimeline::RecordsBefore(double ms) const {
  // The last knot before the time; its records spread over SpreadOf after it.
  const auto after = std::partition_point(FKnots.begin(), FKnots.end(), [ms](const TKnot& k) {
    return static_cast<double>(k.Ms) < ms;
  });
  if (after == FKnots.begin()) return 0;
  const auto i = static_cast<std::size_t>(after - FKnots.begin()) - 1;
  const std::uint64_t next = i + 1 < FKnots.size() ? FKnots[i + 1].Record : FRecords;
  const std::uint64_t records = next - FKnots[i].Record;
  const double spread = SpreadOf(i);
  if (spread <= 0) return next;
  // Record j of the knot comes at Ms + j * spread / records: those before `ms`.
  const double x = (ms - static_cast<double>(FKnots[i].Ms)) * static_cast<double>(records) / spread;
  const auto before = static_cast<std::uint64_t>(std::max(0.0, std::ceil(x - 1e-9)));
  return FKnots[i].Record + std::min(records, before);
}

int TTimeline::BucketOfRecord(std::uint64_t record) const {
  if (record >= FRecords || FBuckets.empty()) return -1;
  const auto it =
      std::partition_point(FBuckets.begin(), FBuckets.end(),
                           [record](const TTimelineBucket& b) { return b.EndRecord <= record; });
  return it == FBuckets.end() ? -1 : static_cast<int>(it - FBuckets.begin());
}

std::uint64_t TTimeline::FirstRecordAtOrAfter(TCaptureDocument& document, int bucket) const {
  if (bucket < 0 || static_cast<std::size_t>(bucket) >= FBuckets.size())
    return document.RecordCount();
  if (bucket == 0 || !FTimed) return FBuckets[static_cast<std::size_t>(bucket)].FirstRecord;
  const auto ms = static_cast<double>(StartOf(bucket));
  // Between the knots around the time; of a long stretch, the part around where it is
  // placed.
  const auto after = std::partition_point(FKnots.begin(), FKnots.end(), [ms](const TKnot& k) {
    return static_cast<double>(k.Ms) < ms;
  });
  std::uint64_t from = after == FKnots.begin() ? 0 : std::prev(after)->Record;
  const std::uint64_t to = after == FKnots.end() ? FRecords : after->Record;
  const std::uint64_t placed = FBuckets[static_cast<std::size_t>(bucket)].FirstRecord;
  if (to - from > kClickRecords)
    from = std::max(from, placed > kClickRecords / 2 ? placed - kClickRecords / 2 : 0);
  const std::uint64_t end = std::min(to, from + kClickRecords);
  constexpr std::size_t kChunk = 512;
  for (std::uint64_t record = from; record < end;) {
    const std::vector<TCaptureRow> rows = document.ReadRecords(
        record, static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, end - record)));
    if (rows.empty()) break;
    for (const TCaptureRow& row : rows)
      if (row.HasStamp() && static_cast<double>(row.Ms) >= ms) return row.Record;
    record = rows.back().Record + 1;
  }
  return end == to ? to : placed;
}

}  // namespace reading
