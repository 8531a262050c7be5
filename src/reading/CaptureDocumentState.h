// The capture document's inside, shared by its sources: the index, the filter and
// find outcomes, and the threads that make them.
#pragma once

#include <QString>
#include <QThread>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Mailbox.h"
#include "reading/CaptureDocument.h"
#include "reading/CaptureScans.h"
#include "reading/ReadOnlyFile.h"
#include "reading/RecordBits.h"

namespace reading {

// A thread of the document's, Qt's own kind: with MinGW, the end of a std::thread that
// had run a regular expression freed Qt's per-thread expression stack from the wrong
// memory.
class TScanThread {
 public:
  void Start(std::function<void()> work) {
    FThread.reset(QThread::create(std::move(work)));
    FThread->start();
  }
  bool Running() const { return FThread != nullptr; }
  void Join() {
    if (!FThread) return;
    FThread->wait();
    FThread.reset();
  }
  ~TScanThread() { Join(); }

 private:
  std::unique_ptr<QThread> FThread;
};

// A filter's or a find's outcome: one bit per record of the stretch it went through.
struct TResult {
  TTextMatcher Matcher;  // empty: none
  TRecordBits Bits;
  std::uint64_t Records = 0;
  std::uint64_t CompleteRecords = 0;
  std::uint64_t CompleteEnd = 0;
  std::uint64_t End = 0;
  std::uint64_t StalledAt = 0;  // the index's end when carrying it on got nothing
  bool Active() const { return !Matcher.IsEmpty(); }
};

enum class TStop { None, Superseded, ByUser };

struct TJob {
  TCaptureDocument::TTask Kind = TCaptureDocument::TTask::None;
  bool Extension = false;  // goes on with the records added since, no full scan
  std::uint64_t Generation = 0;
  std::uint64_t Total = 0;
  TStop Stop = TStop::None;
  TScanControl Control;
  TTextMatcher Matcher;
  TMatchRun Match;
  TSaveRun Save;
  bool Ok = false;
};

}  // namespace reading

struct TCaptureDocument::TState {
  TCaptureDocument* Self;
  QString Path;
  std::string Path8;
  std::shared_ptr<const reading::TReadOnlyFile> File;
  std::size_t BufferSize = 0;
  std::uint64_t Generation = 0;  // bumped at every (re)opening

  // The index: where every 64th record begins.
  std::vector<std::uint64_t> Checkpoints;
  // Beside it, the time of each checkpoint's record as its stamp has it (StampMs, no shift
  // applied), -1 without a stamp; one short while the last one's stamp is incomplete
  // (IndexCarry holds its first bytes then).
  std::vector<std::int64_t> CheckpointMs;
  reading::TStampCarry IndexCarry;
  std::uint64_t LineFeeds = 0;
  std::uint64_t RecordStart = 0;  // after the last LF
  std::uint64_t IndexEnd = 0;     // bytes indexed
  std::uint64_t IndexTo = 0;
  bool Indexed = false;
  bool Indexing = false;
  bool AppendPending = false;  // the writer appended while the index thread ran
  reading::TScanThread IndexThread;
  std::shared_ptr<reading::TScanControl> IndexControl;
  std::uint64_t IndexFrom = 0;

  reading::TResult Filter, Find;
  reading::TRecordBits FindShown;  // find & filter, over the shown records
  std::uint64_t FindCount = 0;

  // What the writer said: the event records, in order, and the time shifts as
  // (first record, shift) in order of record.
  std::vector<std::uint64_t> Events;
  std::vector<std::pair<std::uint64_t, std::int64_t>> Shifts;
  bool FilterKeepsEvents = false;
  std::map<std::uint64_t, QString> Marks;  // record: its note
  std::uint64_t Dropped = 0;               // records DropHead let go of

  std::optional<TTextMatcher> FilterRequest, FindRequest;
  std::optional<reading::TSaveRun> SaveRequest;
  reading::TScanThread Worker;
  std::shared_ptr<reading::TJob> Running;

  platform::TMailbox Mailbox;  // what the threads hand over
  QTimer Watch, ProgressTimer;
  bool Vanished = false;
  double LastProgress = -1;
  TTask LastTask = TTask::None;

  explicit TState(TCaptureDocument* self) : Self(self) {}

  static std::size_t DefaultBufferSize();
  std::uint64_t Records() const { return LineFeeds + (IndexEnd > RecordStart ? 1 : 0); }
  // Records the rows are taken from: all known, or those the filter went through.
  std::uint64_t RowRecords() const {
    return Filter.Active() ? std::min(Filter.Records, Records()) : Records();
  }

  void StopThreads();
  void Reset();
  // Opens the file and starts indexing it; filter and find keep their patterns when
  // `keepPatterns` (and go through the new file), else they end.
  bool OpenFile(const QString& path, QString* error, bool keepPatterns);
  void StartIndex();
  std::uint64_t HeadOffset() const { return Checkpoints.empty() ? 0 : Checkpoints.front(); }
  bool IsEvent(std::uint64_t record) const;
  // Reads n records, the i-th being recordAt(i) (in order), as ReadRows says.
  std::vector<TCaptureRow> Read(std::size_t n, const std::function<std::uint64_t(std::size_t)>& recordAt);
  std::int64_t ShiftAt(std::uint64_t record) const;
  // The filter's bits for the event records, as FilterKeepsEvents says.
  void PlaceEvents(reading::TResult& filter) const;
  // A scan that a change of the records' numbering cut short is asked for again.
  void RequeueAfter(const std::shared_ptr<reading::TJob>& running);
  void RequestSave(reading::TSaveRun run);
  void OnIndexBatch(std::uint64_t generation, reading::TIndexBatch& batch);
  void Schedule();
  void StartJob(std::shared_ptr<reading::TJob> job);
  void OnJobDone(const std::shared_ptr<reading::TJob>& job);
  // The find's shown hits counted again; only from `from` on when nothing before it changed.
  void RefreshFind(std::uint64_t from = 0);
  void Poll();
  void Reopen(const QString& why);
  void UpdateProgress();
};
