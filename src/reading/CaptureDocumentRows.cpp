// The capture document's questions and requests: rows, filter, find, time, saving.
#include <algorithm>

#include "reading/CaptureDocument.h"
#include "reading/CaptureDocumentState.h"
#include "reading/RecordReader.h"
#include "reading/RecordScan.h"

using namespace reading;

namespace {

// How far a probe of the time search looks for a stamp before it gives up.
constexpr std::uint64_t kProbeRecords = 16 * kRecordsPerCheckpoint;

// The -1 of a record without a stamp lies below the keys of stamped ones, so callers can test for
// key >= 0 or compare it with a wanted key.
std::int64_t KeyOfRecord(const std::string& bytes) {
  return RecordHasStamp(bytes.data(), bytes.size()) ? StampKeyOf(bytes.data(), bytes.size()) : -1;
}

}  // namespace

// With a filter, a row is a set bit of Filter.Bits, and bits past RowRecords() are not counted.
// Without one, rows and records have the same numbers.
std::uint64_t TCaptureDocument::RowCount() const {
  if (!F->Filter.Active()) return RecordCount();
  return F->Filter.Bits.CountBefore(F->RowRecords());
}

// Select finds the record of the row's set bit. The min keeps a row past the end from giving a
// record beyond those the rows are taken from.
std::uint64_t TCaptureDocument::RecordOfRow(std::uint64_t row) const {
  if (!F->Filter.Active()) return std::min(row, RecordCount());
  const std::uint64_t record = F->Filter.Bits.Select(row);
  return std::min(record, F->RowRecords());
}

// Counts the set bits before the record, so a record the filter hides gives the row of the next
// shown one. With records 3, 7 and 9 shown, record 7 gives row 1, and the hidden record 8 gives
// row 2, which is record 9.
std::uint64_t TCaptureDocument::RowOfRecord(std::uint64_t record) const {
  if (!F->Filter.Active()) return std::min(record, RecordCount());
  return F->Filter.Bits.CountBefore(std::min(record, F->RowRecords()));
}

std::vector<TCaptureRow> TCaptureDocument::ReadRows(std::uint64_t first, std::size_t count) {
  const std::uint64_t rowCount = RowCount();
  if (first >= rowCount) return {};
  // The check above keeps rowCount - first from wrapping below zero.
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, rowCount - first));
  return F->Read(n, [&](std::size_t i) { return RecordOfRow(first + i); });
}

// Goes by record number whatever the filter is, unlike ReadRows.
std::vector<TCaptureRow> TCaptureDocument::ReadRecords(std::uint64_t first, std::size_t count) {
  const std::uint64_t records = RecordCount();
  if (first >= records) return {};
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, records - first));
  return F->Read(n, [&](std::size_t i) { return first + i; });
}

// Walks one cursor forward through the wanted records, so recordAt has to give them in rising
// order to be cheap. When a record can't be reached or read, the loop ends and the caller gets
// fewer than n rows, without a gap among them.
std::vector<TCaptureRow> TCaptureDocument::TState::Read(
    std::size_t n, const std::function<std::uint64_t(std::size_t)>& recordAt) {
  std::vector<TCaptureRow> rows;
  if (!File) return rows;
  rows.reserve(n);
  TRecordCursor cursor(*File, IndexEnd);
  bool placed = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t record = recordAt(i);
    const std::uint64_t block = record / kRecordsPerCheckpoint;
    // Seeks when the cursor is past the record or in an earlier block, else steps on from where it
    // stands. For records 10, 20 and 200, with 64 to a block: 10 seeks block 0, 20 steps on from
    // 11, and 200 seeks block 3, which begins at record 192, and steps over 8 records.
    if (!placed || cursor.Record() > record || cursor.Record() / kRecordsPerCheckpoint < block) {
      if (block >= Checkpoints.size()) break;
      cursor.Seek(Checkpoints[block], block * kRecordsPerCheckpoint);
      placed = true;
    }
    while (cursor.Record() < record && cursor.Next(nullptr, 0)) {
    }
    TCaptureRow row;
    row.Record = record;
    // The cursor may have stopped short at the end of the indexed bytes; a row must not carry
    // another record's text.
    if (cursor.Record() != record || !cursor.Next(&row.Bytes, kMaxRowBytes)) break;
    row.StampLength = static_cast<std::uint8_t>(StampLengthOf(row.Bytes.data(), row.Bytes.size()));
    // Ms is the stamp's time less the shift that holds for this record. A row without a stamp
    // keeps its default Ms.
    if (row.HasStamp())
      row.Ms = StampMs(StampKeyOf(row.Bytes.data(), row.StampLength - 1u)) - ShiftAt(record);
    row.Event = !Events.empty() && IsEvent(record);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Time of the first stamped record, its shift taken off, or -1 when there is none among the first
// kProbeRecords records. The limit keeps a long file without stamps from being read through here.
std::int64_t TCaptureDocument::FirstMs() {
  const std::uint64_t records = RecordCount();
  if (!F->File || records == 0 || F->Checkpoints.empty()) return -1;
  TRecordCursor cursor(*F->File, F->IndexEnd);
  cursor.Seek(F->Checkpoints[0], 0);
  std::string bytes;
  for (std::uint64_t i = 0; i < kProbeRecords && cursor.Record() < records; ++i) {
    if (!cursor.Next(&bytes, kMaxStampLength)) break;
    const std::int64_t key = KeyOfRecord(bytes);
    // Next has already moved the cursor on, so the record just read is one back.
    if (key >= 0) return StampMs(key) - F->ShiftAt(cursor.Record() - 1);
  }
  return -1;
}

// Takes the key apart from its right end: three digits of milliseconds, two each for second,
// minute, hour, day and month, and the year in what is left. Key 20240301000000000 is 1 March
// 2024: era 5, year 24 of the era, day 0 of the year, so 5 * 146097 + 8766 = day 739251.
// Milliseconds made this way can be subtracted across midnight and month ends, which keys can't.
std::int64_t TCaptureDocument::StampMs(std::int64_t key) {
  const std::int64_t ms = key % 1000;
  std::int64_t rest = key / 1000;
  const std::int64_t second = rest % 100;
  rest /= 100;
  const std::int64_t minute = rest % 100;
  rest /= 100;
  const std::int64_t hour = rest % 100;
  rest /= 100;
  const std::int64_t day = rest % 100;
  rest /= 100;
  const std::int64_t month = rest % 100;
  std::int64_t year = rest / 100;
  // Days since 1 March of year 0 (the civil calendar's days, leap years and all).
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = year / 400;
  const std::int64_t yearOfEra = year - era * 400;
  // Months are counted from March, which puts the leap day at the year's end, where it moves no
  // other month. (153 * m + 2) / 5 is the days before month m: 31 for April (m = 1), 61 for May (m
  // = 2).
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const std::int64_t days = era * 146097 + dayOfEra;
  return ((days * 24 + hour) * 60 + minute) * 60000 + second * 1000 + ms;
}

std::int64_t TCaptureDocument::KeyOfMs(std::int64_t ms) {
  // StampMs undone: days since 1 March of year 0, then the civil date.
  const std::int64_t dayMs = 86400000;
  // Rounds down for negative times too, so that inDay stays within 0 to 86399999. For ms = -1,
  // days is -1 and inDay 86399999; plain division would give day 0 and a negative time of day.
  const std::int64_t days = ms >= 0 ? ms / dayMs : -((-ms + dayMs - 1) / dayMs);
  const std::int64_t inDay = ms - days * dayMs;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  // The leap days are taken out before dividing by 365. The last term matters on an era's last
  // day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where without it 146000 would give 400.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Undoes the month formula of StampMs: day 30 of the year gives month 0 (31 March), day 31 gives
  // month 1 (1 April).
  const std::int64_t shifted = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  const std::int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  const std::int64_t hour = inDay / 3600000;
  const std::int64_t minute = inDay / 60000 % 60;
  const std::int64_t second = inDay / 1000 % 60;
  return (((((year * 100 + month) * 100 + day) * 100 + hour) * 100 + minute) * 100 + second) *
             1000 +
         inDay % 1000;
}

// One time for each checkpoint, with the shifts taken off. CheckpointMs may be shorter than
// Checkpoints, so the loop is bound by both sizes and the blocks it doesn't reach keep -1.
std::vector<std::int64_t> TCaptureDocument::CheckpointTimes() const {
  const std::vector<std::int64_t>& stamps = F->CheckpointMs;
  std::vector<std::int64_t> times(F->Checkpoints.size(), -1);
  // The shifts walked beside the blocks: both in order of record.
  auto shift = F->Shifts.begin();
  std::int64_t shiftMs = 0;
  for (std::size_t block = 0; block < stamps.size() && block < times.size(); ++block) {
    const std::uint64_t record = block * kRecordsPerCheckpoint;
    while (shift != F->Shifts.end() && shift->first <= record) shiftMs = (shift++)->second;
    if (stamps[block] >= 0) times[block] = stamps[block] - shiftMs;
  }
  return times;
}

const std::vector<std::int64_t>& TCaptureDocument::CheckpointStampMs() const {
  return F->CheckpointMs;
}

const std::vector<std::pair<std::uint64_t, std::int64_t>>& TCaptureDocument::TimeShifts() const {
  return F->Shifts;
}

// Gives 0 while no find outcome is in place. The record is cut to the size of FindShown, which may
// cover fewer records than the index.
std::uint64_t TCaptureDocument::FoundBefore(std::uint64_t record) const {
  if (!FindCounted()) return 0;
  return F->FindShown.CountBefore(std::min(record, F->FindShown.Size()));
}

const std::vector<std::uint64_t>& TCaptureDocument::EventRecords() const {
  return F->Events;
}

std::int64_t TCaptureDocument::TimeShiftAt(std::uint64_t record) const {
  return F->ShiftAt(record);
}

// Finds the block by a binary search over checkpoints, then the record by reading on from it, then
// the first shown row with a stamp. The search relies on stamps that don't go back as records go
// on. stampKey is compared with the stamps as written, without shifts. Gives RowCount() when
// nothing fits.
std::uint64_t TCaptureDocument::RowAtOrAfter(std::int64_t stampKey) {
  const std::uint64_t records = RecordCount();
  if (!F->File || records == 0) return RowCount();
  // Rounded up, so that a last block of fewer records counts too, and held to the checkpoints
  // there are.
  const std::uint64_t blocks = std::min<std::uint64_t>(
      F->Checkpoints.size(), (records + kRecordsPerCheckpoint - 1) / kRecordsPerCheckpoint);
  TRecordCursor cursor(*F->File, F->IndexEnd);
  std::string bytes;
  // The first stamp at or after a block's start; -1 when none comes soon.
  auto probe = [&](std::uint64_t block) -> std::int64_t {
    cursor.Seek(F->Checkpoints[block], block * kRecordsPerCheckpoint);
    for (std::uint64_t i = 0; i < kProbeRecords && cursor.Record() < records; ++i) {
      if (!cursor.Next(&bytes, kMaxStampLength)) break;
      const std::int64_t key = KeyOfRecord(bytes);
      if (key >= 0) return key;
    }
    return -1;
  };
  // The first block that begins at or after the time; the record is in the block
  // before it or at its start.
  std::uint64_t low = 0, high = blocks;
  while (low < high) {
    const std::uint64_t middle = low + (high - low) / 2;
    if (probe(middle) >= stampKey)
      high = middle;
    else
      low = middle + 1;
  }
  // The block found begins at or after the time, but the first such record may lie inside the
  // block before. If the blocks begin at 100, 200 and 300 and 250 is wanted, low ends at 2 and the
  // reading starts from block 1.
  const std::uint64_t block = low > 0 ? low - 1 : 0;
  cursor.Seek(F->Checkpoints[block], block * kRecordsPerCheckpoint);
  // If no record is late enough this stays at the end, RowOfRecord turns it into RowCount(), and
  // the loop below doesn't run.
  std::uint64_t first = records;
  while (cursor.Record() < records) {
    const std::uint64_t record = cursor.Record();
    if (!cursor.Next(&bytes, kMaxStampLength)) break;
    if (KeyOfRecord(bytes) >= stampKey) {
      first = record;
      break;
    }
  }
  // The first shown row from there on that has a stamp.
  const std::uint64_t rowCount = RowCount();
  for (std::uint64_t row = RowOfRecord(first); row < rowCount;) {
    const std::vector<TCaptureRow> rows = ReadRows(row, 64);
    // The row moves on by the rows returned, so an empty answer would repeat the same request for
    // ever.
    if (rows.empty()) break;
    for (const TCaptureRow& shown : rows) {
      if (shown.HasStamp()) return row;
      ++row;
    }
  }
  return rowCount;
}

// Returns false for an invalid pattern and leaves filter and scans as they were. Otherwise the
// pattern waits in FilterRequest for Schedule, and until an outcome replaces F->Filter the rows
// still answer by the former one.
bool TCaptureDocument::SetFilter(const TTextPattern& pattern) {
  TTextMatcher matcher(pattern);
  if (!matcher.IsValid()) return false;
  // The job ends on its own thread, so it is just told to stop here, with Stop holding the reason.
  if (F->Running && F->Running->Kind == TTask::Filter) {
    F->Running->Stop = TStop::Superseded;
    F->Running->Control.Cancel = true;
  }
  F->FilterRequest.reset();
  // An empty pattern needs no scan: the outcome is dropped at once and filterDone comes before
  // this call returns. The find is counted again, because its hits are kept for the shown records
  // and these have changed.
  if (matcher.IsEmpty()) {
    F->Filter = TResult();
    F->RefreshFind();
    F->Schedule();
    Q_EMIT filterDone(false);
    return true;
  }
  F->FilterRequest = matcher;
  F->Schedule();
  F->UpdateProgress();
  return true;
}

const TTextMatcher& TCaptureDocument::Filter() const {
  return F->Filter.Matcher;
}
bool TCaptureDocument::FilterActive() const {
  return F->Filter.Active();
}

// Goes the way of SetFilter, but the rows stay as they are. RefreshFind after an empty pattern
// brings FindShown and FindCount in line with the dropped outcome.
bool TCaptureDocument::SetFindPattern(const TTextPattern& pattern) {
  TTextMatcher matcher(pattern);
  if (!matcher.IsValid()) return false;
  if (F->Running && F->Running->Kind == TTask::Find) {
    F->Running->Stop = TStop::Superseded;
    F->Running->Control.Cancel = true;
  }
  F->FindRequest.reset();
  if (matcher.IsEmpty()) {
    F->Find = TResult();
    F->RefreshFind();
    F->Schedule();
    Q_EMIT findDone(false);
    return true;
  }
  F->FindRequest = matcher;
  F->Schedule();
  F->UpdateProgress();
  return true;
}

const TTextMatcher& TCaptureDocument::FindPattern() const {
  return F->Find.Matcher;
}
bool TCaptureDocument::FindCounted() const {
  return F->Find.Active();
}
// True while a full search waits or runs. Carrying a finished find on over added records doesn't
// count, nor does a job already told to stop.
bool TCaptureDocument::FindPending() const {
  return F->FindRequest.has_value() ||
         (F->Running && F->Running->Kind == TTask::Find && !F->Running->Extension &&
          F->Running->Stop == TStop::None);
}

std::uint64_t TCaptureDocument::FindCount() const {
  return F->FindCount;
}

// Goes from hit to hit by record, since the bits are per record, and wraps round at either end.
// With hits at records 5 and 40 and no filter, forward from row 40 gives 5 and backward from row 5
// gives 40. A lone hit leads back to itself; -1 means no hits.
std::int64_t TCaptureDocument::NextFindRow(std::uint64_t row, bool forward) const {
  const TRecordBits& found = F->FindShown;
  if (!FindCounted() || F->FindCount == 0) return -1;
  const std::uint64_t record = RecordOfRow(row);
  std::uint64_t next = found.Size();
  if (forward) {
    next = found.NextSet(record + 1);
    if (next >= found.Size()) next = found.NextSet(0);
  } else {
    // Record 0 has nothing before it, and record - 1 would wrap. next then keeps Size(), which
    // leads to the wrap to the last hit.
    if (record > 0) next = found.PreviousSet(record - 1);
    if (next >= found.Size()) next = found.PreviousSet(found.Size() - 1);
  }
  if (next >= found.Size()) return -1;
  return static_cast<std::int64_t>(RowOfRecord(next));
}

bool TCaptureDocument::RowMatchesFind(std::uint64_t row) const {
  return FindCounted() && row < RowCount() && F->FindShown.Get(RecordOfRow(row));
}

// Fixes the range and the record count at the moment of the call, so records appended later are
// not in the file. A filter that lags behind the index gives fewer Records than the bytes up to
// IndexEnd hold, and the save stops at Records.
void TCaptureDocument::SaveShown(const QString& path) {
  TSaveRun run;
  run.Path = path;
  run.All = !F->Filter.Active();
  if (!run.All) run.Shown = F->Filter.Bits;
  run.From = F->HeadOffset();
  run.Records = F->RowRecords();
  run.To = F->IndexEnd;
  F->RequestSave(std::move(run));
}

TCaptureDocument::TTask TCaptureDocument::Task() const {
  if (F->Running) return F->Running->Kind;
  return F->Indexing ? TTask::Index : TTask::None;
}

double TCaptureDocument::Progress() const {
  if (F->Running) {
    const std::uint64_t total = F->Running->Total;
    // Nothing to go through counts as done, which also avoids a division by zero.
    return total == 0 ? 1.0
                      : std::min(1.0, static_cast<double>(F->Running->Control.Done.load()) /
                                          static_cast<double>(total));
  }
  // Indexing may go on from an earlier stop, so the bytes before it count as done: IndexFrom 600,
  // Done 100 and IndexTo 1000 give 0.7.
  if (F->Indexing && F->IndexTo > 0)
    return static_cast<double>(F->IndexFrom + F->IndexControl->Done.load()) /
           static_cast<double>(F->IndexTo);
  return 0.0;
}

// Drops the waiting requests and tells the running job to stop. An extension and the indexing go
// on. The signals here are for the waiting requests; the running job is just flagged.
void TCaptureDocument::CancelTask() {
  const bool filter = F->FilterRequest.has_value();
  const bool find = F->FindRequest.has_value();
  const bool save = F->SaveRequest.has_value();
  F->FilterRequest.reset();
  F->FindRequest.reset();
  F->SaveRequest.reset();
  if (F->Running && !F->Running->Extension) {
    F->Running->Stop = TStop::ByUser;
    F->Running->Control.Cancel = true;
  }
  // Emitted after the requests are cleared, so a slot that calls back into the document doesn't
  // find them still waiting.
  if (filter) Q_EMIT filterDone(true);
  if (find) Q_EMIT findDone(true);
  if (save) Q_EMIT saveDone(false, QStringLiteral("Сохранение отменено."));
}

// Intervals below 10 ms are raised to 10, so that a zero doesn't make the timer fire without
// pause. Calling it again while watching restarts the timer.
void TCaptureDocument::SetWatching(bool watch, int intervalMs) {
  if (watch)
    F->Watch.start(std::max(intervalMs, 10));
  else
    F->Watch.stop();
}

// Seeks the record's checkpoint and steps over the records before it, fewer than one block of
// them. Gives -1 for a record that is unknown or can't be reached.
std::int64_t TCaptureDocument::RecordOffset(std::uint64_t record) {
  const std::uint64_t block = record / kRecordsPerCheckpoint;
  if (!F->File || record >= RecordCount() || block >= F->Checkpoints.size()) return -1;
  TRecordCursor cursor(*F->File, F->IndexEnd);
  cursor.Seek(F->Checkpoints[block], block * kRecordsPerCheckpoint);
  while (cursor.Record() < record && cursor.Next(nullptr, 0)) {
  }
  return cursor.Record() == record ? static_cast<std::int64_t>(cursor.Offset()) : -1;
}

// The reverse of RecordOffset, for exact starts: an offset inside a record gives -1, as the cursor
// steps past it.
std::int64_t TCaptureDocument::RecordAtOffset(std::uint64_t offset) {
  const std::vector<std::uint64_t>& points = F->Checkpoints;
  if (!F->File || points.empty() || offset < points.front() || offset >= F->IndexEnd) return -1;
  // The last checkpoint at or before the offset. With points 0, 5000 and 9000, offset 5000 gives
  // index 2, less 1 is block 1. The check against front() keeps this from going below zero.
  const std::uint64_t block =
      static_cast<std::uint64_t>(std::upper_bound(points.begin(), points.end(), offset) - points.begin()) - 1;
  TRecordCursor cursor(*F->File, F->IndexEnd);
  cursor.Seek(points[block], block * kRecordsPerCheckpoint);
  const std::uint64_t records = RecordCount();
  while (cursor.Offset() < offset && cursor.Record() < records && cursor.Next(nullptr, 0)) {
  }
  if (cursor.Offset() != offset || cursor.Record() >= records) return -1;
  return static_cast<std::int64_t>(cursor.Record());
}

// Takes marked records whether or not the filter shows them. Marks at or past the known record
// count are left out, since Shown has no bit for them.
void TCaptureDocument::SaveMarked(const QString& path) {
  TSaveRun run;
  run.Path = path;
  run.All = false;
  run.Records = F->Records();
  run.Shown.Resize(run.Records);
  for (const auto& [record, note] : F->Marks)
    if (record < run.Records) run.Shown.Set(record);
  run.From = F->HeadOffset();
  run.To = F->IndexEnd;
  F->RequestSave(std::move(run));
}
