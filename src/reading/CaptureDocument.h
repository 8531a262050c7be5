// A capture file opened for reading, at any size: a sparse index of where its
// records begin, built in the background, and what the viewer asks of it (the
// records of a stretch of rows, a filter, a find count, the first record at or
// after a time, the shown records written out again). The file is never written
// and never held whole in memory: what is on screen is read when it is asked for.
//
// A record is what lies between two line feeds: "DD-MM-YYYY HH:NN:SS <line>" CR LF
// when the program wrote it, anything at all when it did not. A last record
// without its line end (torn, or still being written) counts as a record too.
//
// All calls are made on the thread that owns the object; the scans run on a
// thread of their own and report through the signals.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "reading/Highlights.h"
#include "reading/TextPattern.h"

// One record as read back: its bytes without the line end (CR LF, or LF alone),
// and where the time stamp and the line lie within them.
struct TCaptureRow {
  std::uint64_t Record = 0;  // its number in the file, from 0
  std::string Bytes;         // the record as in the file, without CR LF / LF
  // The well-formed "DD-MM-YYYY HH:NN:SS " or "DD-MM-YYYY HH:NN:SS.zzz " it begins with,
  // blank included: 20, 24, or 0 without one.
  std::uint8_t StampLength = 0;
  bool HasStamp() const { return StampLength != 0; }
  // Bytes [0, StampLength - 1) are the stamp and [StampLength, size) the line when it
  // has one; otherwise the whole record is the line.
  std::size_t LineStart() const { return StampLength; }
  // A row of the program's own about the session (it started, the device was lost),
  // marked so by whoever wrote the file; not a line the device sent.
  bool Event = false;
  // Its time on a steady count of milliseconds, for the time between two rows; -1
  // without a stamp. The stamp's own time, unless the writer said how its wall clock
  // stood against a steady one (SetTimeShift).
  std::int64_t Ms = -1;
};

class TCaptureDocument : public QObject {
  Q_OBJECT
 public:
  // What the background scans are doing; one runs at a time besides indexing.
  enum class TTask { None, Index, Filter, Find, Save };

  explicit TCaptureDocument(QObject* parent = nullptr);
  ~TCaptureDocument() override;

  // Opens the file read-only and starts indexing it; the first records can be
  // read as soon as recordsAdded() has come (within a few milliseconds whatever
  // the size). False, with the user's message in `error`, when the file cannot be
  // opened or is not a regular file. A 0-byte file opens, empty.
  bool Open(const QString& path, QString* error);
  // The same, with filter and find keeping their patterns for the new file.
  bool Open(const QString& path, QString* error, bool keepPatterns);
  // Forgets the file: no records, no rows, the writer's notes gone; filter and find
  // keep their patterns. reopened() comes, with no reason.
  void Close();
  QString Path() const;

  // Records known so far: grows while indexing, and while following.
  std::uint64_t RecordCount() const;
  std::uint64_t IndexedBytes() const;
  bool Indexed() const;  // the whole file, as it was when indexing began, is indexed

  // Rows are the records shown: all of them, or those the filter lets through.
  std::uint64_t RowCount() const;
  std::uint64_t RecordOfRow(std::uint64_t row) const;
  // The row of this record, or of the first shown record after it (RowCount()
  // when none follows).
  std::uint64_t RowOfRecord(std::uint64_t record) const;
  // Reads the shown rows [first, first + count) (fewer at the end). A record that
  // can no longer be read (the file shrank) is left out. Of a longer record only the
  // first kMaxRowBytes come back (a filter or find looks at the first 1 MiB of a line).
  static constexpr std::size_t kMaxRowBytes = 64 * 1024;
  std::vector<TCaptureRow> ReadRows(std::uint64_t first, std::size_t count);
  // The same by record, whatever the filter shows.
  std::vector<TCaptureRow> ReadRecords(std::uint64_t first, std::size_t count);

  // Filters on the line (never the stamp), as the live view does: an empty pattern
  // shows every record again at once; otherwise a scan starts and filterDone()
  // comes when it is over, the rows changed. False for an expression that does not
  // compile (nothing changes then).
  bool SetFilter(const TTextPattern& pattern);
  const TTextMatcher& Filter() const;
  bool FilterActive() const;

  // Counts the shown records whose line matches, in a scan (findDone() when over);
  // an empty pattern clears it at once. False for an expression that does not compile.
  bool SetFindPattern(const TTextPattern& pattern);
  const TTextMatcher& FindPattern() const;
  bool FindCounted() const;         // the count is over and stands
  bool FindPending() const;         // a new pattern's count is asked for or running
  std::uint64_t FindCount() const;  // shown records that match
  // The next (previous) shown row after (before) `row` whose record matches,
  // wrapping at either end; -1 when none does or the count is not over yet.
  std::int64_t NextFindRow(std::uint64_t row, bool forward) const;
  bool RowMatchesFind(std::uint64_t row) const;

  // The first shown row whose record's stamp is at or after the time given as
  // YYYYMMDDHHNNSSzzz (a stamp to the second counts as its millisecond 0; records in
  // time order assumed, as the program writes them);
  // RowCount() when every stamp is earlier.
  std::uint64_t RowAtOrAfter(std::int64_t stampKey);
  // The time (TCaptureRow::Ms) of the file's first stamped record, among its first few
  // thousand records (filter or not); -1 when none is there.
  std::int64_t FirstMs();
  // A stamp key as milliseconds on a count of its own: the difference of two is the time
  // between them (as the wall clock went; a day is 86,400 s).
  static std::int64_t StampMs(std::int64_t stampKey);
  // The other way: the key of the stamp at those milliseconds.
  static std::int64_t KeyOfMs(std::int64_t ms);

  // Writes the shown records to `path` byte for byte as in the file, each with
  // its line end (CR LF added to a torn last record), in a scan; saveDone() when
  // over. The target is written whole or not at all (a new file moved into place).
  void SaveShown(const QString& path);

  // What the scan in progress has done, 0 to 1; TTask::None when idle.
  TTask Task() const;
  double Progress() const;
  // Stops the filter, find or save scan in progress: the state before it stays.
  void CancelTask();

  // Following: the file is looked at every `intervalMs` for new records
  // (recordsAdded()); a file that shrank or was replaced is opened again from the
  // start and reopened() says why. Off by default.
  void SetWatching(bool watch, int intervalMs = 250);

  // ---- Marks: records the reader marked, each with a note of its own

  // Marks the record, or unmarks it when it is marked; true when it is marked now.
  bool ToggleMark(std::uint64_t record);
  void SetMark(std::uint64_t record, const QString& note);
  bool IsMarked(std::uint64_t record) const;
  // The marked records, in order.
  std::vector<std::uint64_t> MarkedRecords() const;
  QString MarkNote(std::uint64_t record) const;
  void SetMarkNote(std::uint64_t record, const QString& note);
  void ClearMarks();
  // The next (previous) shown row after (before) `row` whose record is marked, wrapping at
  // either end; -1 when no marked record is shown.
  std::int64_t NextMarkRow(std::uint64_t row, bool forward) const;
  // Where a record begins in the file; -1 when it is not indexed (yet).
  std::int64_t RecordOffset(std::uint64_t record);
  // The record that begins at `offset`; -1 when none does among those indexed.
  std::int64_t RecordAtOffset(std::uint64_t offset);
  // Writes the marked records alone, as SaveShown writes the shown ones.
  void SaveMarked(const QString& path);
  // Records let go of before record 0 (DropHead): a record's number as counted from the
  // file's or the session's first is DroppedRecords() + record + 1.
  std::uint64_t DroppedRecords() const;

  // ---- What the file's own writer says of it (the live session's spool)

  // The file grew by whole records: they are indexed now (the first part at once, on
  // this thread), and filter and find go on over them, as following would, with no
  // look at the file's name.
  void Appended();
  // Record `record` (counted as RecordCount() counts, written or still to come) is an
  // event row. Events are found by find; a filter leaves them out unless
  // SetFilterKeepsEvents says otherwise.
  void MarkEvent(std::uint64_t record);
  bool IsEvent(std::uint64_t record) const;
  void SetFilterKeepsEvents(bool keep);
  bool FilterKeepsEvents() const;
  // From `record` on, a stamp's time less `shiftMs` is the record's time on a steady
  // clock: the writer's wall clock was set, and the time between rows stays true.
  void SetTimeShift(std::uint64_t record, std::int64_t shiftMs);
  // Lets go of the records that begin before `offset`, rounded down to the index's step
  // of kRecordsPerCheckpoint records: the record numbers of the rest go down by as many,
  // and the bytes before HeadOffset() are never read again (the writer may give them
  // back). How many records went; headDropped() says the same.
  std::uint64_t DropHead(std::uint64_t offset);
  // Where record 0 begins in the file.
  std::uint64_t HeadOffset() const;
  // Writes every record but the events, the lines without their stamps, as the log's
  // rich-text export, in a scan (Task() Save; saveDone() when over), the target whole
  // or not at all; coloured by the rules, as the views colour the rows.
  void ExportLines(const QString& path, const THighlightRules& highlights = {});

  // ---- The index's own times, for the whole over time (reading/Timeline.h)

  // The time of each checkpoint's record (TCaptureRow::Ms, the writer's shifts applied),
  // by block (block b holds records [64b, 64b + 64)), as indexing noted it: -1 for a
  // record without a stamp, or whose first bytes are not all there yet.
  std::vector<std::int64_t> CheckpointTimes() const;
  // The same as kept beside the index, before the writer's shifts (TimeShifts) are
  // applied, and the last missing while its stamp is incomplete.
  const std::vector<std::int64_t>& CheckpointStampMs() const;
  // Find hits among the shown records before this one.
  std::uint64_t FoundBefore(std::uint64_t record) const;
  // The event records, in order.
  const std::vector<std::uint64_t>& EventRecords() const;
  // How the writer's clock stood at this record (SetTimeShift): its stamp's time less this
  // is its time.
  std::int64_t TimeShiftAt(std::uint64_t record) const;
  // All of them: (first record, shift), in order of record.
  const std::vector<std::pair<std::uint64_t, std::int64_t>>& TimeShifts() const;

  // Time stamps as keys: "DD-MM-YYYY HH:NN:SS[.zzz]" to YYYYMMDDHHNNSSzzz; -1 when not
  // well formed.
  static std::int64_t StampKey(const char* text, std::size_t n);

  // The size of the buffer the scans read into (kBufferSize: big enough that a read
  // costs little, small enough to stay in the processor's cache while it is searched);
  // tests make it small so that records cross its edges. For documents opened afterwards.
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;
  static void SetBufferSize(std::size_t bytes);
  // How many threads one filter or find may use, each over stretches of the file of its
  // own: 0 (the default) one per core, up to 4; 1 the scan's own thread alone. For scans
  // started afterwards.
  static void SetScanWorkers(int workers);

 Q_SIGNALS:
  // RecordCount() and RowCount() grew, or a torn last record got more of its bytes
  // (while following; filter and find then cover the new records too, FindCount()
  // may have grown with them).
  void recordsAdded();
  void progressChanged();  // Task() or Progress() changed
  void filterDone(bool cancelled);
  void findDone(bool cancelled);
  void saveDone(bool ok, const QString& message);
  void reopened(const QString& why);        // the file shrank or was replaced: read again
  void headDropped(std::uint64_t records);  // DropHead let these go
  void marksChanged();
  void failed(const QString& message);  // the file can no longer be read

 private:
  struct TState;
  std::unique_ptr<TState> F;
};
