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
  FSpreadMs.clear();
  FTimed = false;
  FMost = 0;
  FResolution = 1;
  FRecords = document.RecordCount();
  const std::uint64_t n = FRecords;
  if (buckets <= 0 || n == 0) return;

  // The knots: checkpoint records with a time no earlier than any before (a clock set
  // back leaves its records where the time stood), and the last record. Into buffers kept
  // from one build to the next: a build comes often while a session runs.
  std::vector<std::int64_t>& times = FTimes;
  document.CheckpointTimes(&times);
  const std::uint64_t blocks = std::min<std::uint64_t>(
      times.size(), (n + kRecordsPerCheckpoint - 1) / kRecordsPerCheckpoint);
  const std::vector<TCaptureRow> rows = document.ReadRecords(n - 1, 1);
  const TCaptureRow* last = !rows.empty() && rows.front().HasStamp() ? &rows.front() : nullptr;
  // Stamps to the second say only which second: the records of one come through it, from
  // the first knot of each second to the next's. To the millisecond, knots of one time are
  // a burst, and kept.
  bool seconds = last == nullptr || (last->Ms % 1000 == 0 && last->StampLength == kStampLength);
  for (std::uint64_t block = 0; block < blocks && seconds; ++block)
    seconds = times[block] < 0 || times[block] % 1000 == 0;
  const auto later = [&](std::int64_t ms) {
    return FKnots.empty() || ms > FKnots.back().Ms || (!seconds && ms == FKnots.back().Ms);
  };
  for (std::uint64_t block = 0; block < blocks; ++block)
    if (times[block] >= 0 && later(times[block]))
      FKnots.push_back({block * kRecordsPerCheckpoint, times[block]});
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

void TTimeline::Spread() {
  // Time per record from each knot to the next.
  const std::size_t segments = FKnots.size() - 1;
  std::vector<double>& paces = FPaces;
  paces.resize(segments);
  for (std::size_t i = 0; i < segments; ++i)
    paces[i] = static_cast<double>(FKnots[i + 1].Ms - FKnots[i].Ms) /
               static_cast<double>(FKnots[i + 1].Record - FKnots[i].Record);
  // The usual pace beside a stretch, on one side: the median of the three there (of
  // fewer, the quickest).
  const auto side = [&](std::size_t from, std::size_t to) {
    if (from >= to) return -1.0;
    if (to - from < kSide)
      return *std::min_element(paces.begin() + static_cast<std::ptrdiff_t>(from),
                               paces.begin() + static_cast<std::ptrdiff_t>(to));
    const double a = paces[from], b = paces[from + 1], c = paces[from + 2];
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
  };
  FSpreadMs.assign(FKnots.size(), 0);
  const auto resolution = static_cast<double>(FResolution);
  for (std::size_t i = 0; i < segments; ++i) {
    // Slower than both sides by far: a gap. A slow spell is slow beside itself on one
    // side at least, and two gaps close together do not hide each other.
    const double before = side(i > kSide ? i - kSide : 0, i);
    const double after = side(i + 1, std::min(segments, i + 1 + kSide));
    const double pace = std::max(before, after);
    const double took = static_cast<double>(FKnots[i + 1].Ms - FKnots[i].Ms);
    const double usual = std::max(
        (pace < 0 ? paces[i] : pace) * static_cast<double>(FKnots[i + 1].Record - FKnots[i].Record),
        resolution);
    FSpreadMs[i] = took > kGapFactor * usual ? usual : took;
  }
  // Past the last record: its own time when known, else as long as the records after the
  // last knot take at the pace before it.
  const TKnot& end = FKnots.back();
  const double pace = side(segments > kSide ? segments - kSide : 0, segments);
  const double after = end.Record + 1 == FRecords
                           ? 0
                           : std::max(0.0, pace) * static_cast<double>(FRecords - end.Record);
  FEndMs = end.Ms + std::max(FResolution, static_cast<std::int64_t>(std::ceil(after)));
  FSpreadMs.back() = static_cast<double>(FEndMs - end.Ms);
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
  // The gaps, the longest first.
  struct TGap {
    std::size_t Knot;
    double Silent;
  };
  std::vector<TGap> gaps;
  for (std::size_t i = 0; i + 1 < FKnots.size(); ++i) {
    const double took = static_cast<double>(FKnots[i + 1].Ms - FKnots[i].Ms);
    if (FSpreadMs[i] < took) gaps.push_back({i, took - FSpreadMs[i]});
  }
  if (gaps.empty()) return;
  const std::size_t refined = std::min(gaps.size(), kRefineGaps);
  std::partial_sort(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(refined), gaps.end(),
                    [](const TGap& a, const TGap& b) { return a.Silent > b.Silent; });
  gaps.resize(refined);
  std::sort(gaps.begin(), gaps.end(), [](const TGap& a, const TGap& b) { return a.Knot < b.Knot; });

  // Each read for where its silence is (once: the splits are kept for the next build). The
  // records before it come until the last of them, those after it from the first.
  std::map<std::uint64_t, TSplit> splits;
  std::vector<TKnot>& knots = FOtherKnots;
  std::vector<double>& spreads = FOtherSpreads;
  knots.clear();
  spreads.clear();
  std::size_t next = 0;
  for (const TGap& gap : gaps) {
    for (; next <= gap.Knot; ++next) {
      knots.push_back(FKnots[next]);
      spreads.push_back(FSpreadMs[next]);
    }
    const TKnot from = FKnots[gap.Knot];
    const TKnot to = FKnots[gap.Knot + 1];
    const auto known = FSplits.find(from.Record);
    const TSplit split = known != FSplits.end() && known->second.To == to.Record &&
                                 known->second.FromMs == from.Ms && known->second.ToMs == to.Ms
                             ? known->second
                             : FindSplit(document, from, to);
    splits.emplace(from.Record, split);
    if (split.LastBefore < from.Ms) continue;  // nothing read that tells
    // The last record before the silence takes a record's usual time, or its second.
    const double pace = std::max(spreads.back() / static_cast<double>(to.Record - from.Record),
                                 static_cast<double>(FResolution));
    spreads.back() = std::min(static_cast<double>(split.LastBefore - from.Ms) + pace,
                              static_cast<double>(split.AfterMs - from.Ms));
    if (split.After > from.Record && split.After < to.Record && split.AfterMs >= from.Ms &&
        split.AfterMs <= to.Ms) {
      knots.push_back({split.After, split.AfterMs});
      spreads.push_back(static_cast<double>(to.Ms - split.AfterMs));
    }
  }
  for (; next < FKnots.size(); ++next) {
    knots.push_back(FKnots[next]);
    spreads.push_back(FSpreadMs[next]);
  }
  FKnots.swap(knots);
  FSpreadMs.swap(spreads);
  FSplits = std::move(splits);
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
  const double spread = FSpreadMs[i];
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
