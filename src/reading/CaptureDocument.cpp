/*
 * Keeps one open file's index, filter, find and save going on the owner's thread while the long
 * reading runs on two others. OpenFile clears the state and StartIndex indexes a first stretch in
 * place, then hands the rest to IndexThread, whose batches come back through Mailbox to
 * OnIndexBatch. Growth there calls Schedule, which starts a job when none is running; OnJobDone
 * takes over its result and calls Schedule again, so waiting requests follow one another.
 * StopThreads raises Generation, which makes late batches fall away, and must come before the
 * index or the record numbers are changed.
 */
#include "reading/CaptureDocument.h"

#include <QDir>
#include <algorithm>
#include <atomic>

#include "reading/CaptureDocumentState.h"
#include "reading/RecordReader.h"
#include "reading/RecordScan.h"
#include "reading/SplitMatch.h"

using namespace reading;

namespace {

// Atomic, with OpenFile taking its own copy into BufferSize: a new value leaves the file already
// open as it is.
std::atomic<std::size_t> gBufferSize{TCaptureDocument::kBufferSize};
// Read again for each job with a thread of its own; 0 leaves the number to DefaultMatchWorkers().
std::atomic<int> gScanWorkers{0};
// Indexing reports at most this often: the window redraws no faster anyway.
constexpr int kReportMs = 50;
constexpr int kProgressMs = 100;
// Indexed at once by Open, so that the first screen is there when it returns.
constexpr std::size_t kFirstIndex = 64 * 1024;

// The default branch gives a general message, so a failure without a case of its own still tells
// the user something.
QString OpenMessage(TOpenFailure failure, const QString& path) {
  const QString name = QDir::toNativeSeparators(path);
  switch (failure) {
    case TOpenFailure::Missing:
      return QStringLiteral("Файл не найден: %1").arg(name);
    case TOpenFailure::NoRight:
      return QStringLiteral("Нет права читать файл: %1").arg(name);
    case TOpenFailure::Folder:
      return QStringLiteral("Это папка, а не файл: %1").arg(name);
    case TOpenFailure::NotRegular:
      return QStringLiteral("Это не обычный файл: %1").arg(name);
    case TOpenFailure::Busy:
      return QStringLiteral("Файл занят другой программой: %1").arg(name);
    default:
      return QStringLiteral("Файл не открывается: %1").arg(name);
  }
}

QString ReadErrorMessage(const QString& path) {
  return QStringLiteral("Ошибка чтения файла: %1").arg(QDir::toNativeSeparators(path));
}

}  // namespace

// Blocks until both threads have ended; Cancel is set before Join so that the wait need not last
// for the rest of the file. Running is let go of here, so a caller that wants to ask for the
// interrupted scan again copies the pointer first, as Reopen, Close and DropHead do.
void TCaptureDocument::TState::StopThreads() {
  if (IndexThread.Running()) {
    IndexControl->Cancel = true;
    IndexThread.Join();
  }
  Indexing = false;
  if (Worker.Running()) {
    Running->Control.Cancel = true;
    Worker.Join();
  }
  Running.reset();
  ++Generation;  // whatever they posted is for the file before
}

// Clears what is counted in the old file's records and bytes. Filter and Find are left to the
// caller, because whether their patterns stay differs between callers. With IndexEnd back at 0,
// the next StartIndex begins at the first byte.
void TCaptureDocument::TState::Reset() {
  Checkpoints.clear();
  CheckpointMs.clear();
  IndexCarry = TStampCarry();
  LineFeeds = RecordStart = IndexEnd = IndexTo = 0;
  Indexed = false;
  Vanished = false;
  Events.clear();
  Shifts.clear();
  Marks.clear();
  Dropped = 0;
}

std::size_t TCaptureDocument::TState::DefaultBufferSize() {
  return gBufferSize.load();
}

bool TCaptureDocument::TState::OpenFile(const QString& path, QString* error, bool keepPatterns) {
  TOpenFailure failure = TOpenFailure::None;
  // Opened before anything is touched: on failure the document keeps its present file, threads and
  // records.
  std::unique_ptr<TReadOnlyFile> file = TReadOnlyFile::Open(path.toStdString(), &failure);
  if (!file) {
    if (error != nullptr) *error = OpenMessage(failure, path);
    return false;
  }
  StopThreads();
  Reset();
  for (TResult* result : {&Filter, &Find}) {
    if (!keepPatterns) result->Matcher = TTextMatcher();
    result->Bits = TRecordBits();
    // With a kept pattern, End at 0 is below IndexEnd as soon as something is indexed, so Schedule
    // goes through the new file as an extension that starts at record 0.
    result->Records = result->CompleteRecords = result->CompleteEnd = result->End = 0;
    result->StalledAt = 0;
  }
  if (!keepPatterns) {
    FilterRequest.reset();
    FindRequest.reset();
    SaveRequest.reset();
  }
  RefreshFind();
  File = std::move(file);
  Path = path;
  Path8 = path.toStdString();
  BufferSize = gBufferSize.load();
  // Last, because it reads File and BufferSize and may start a scan and emit signals before it
  // returns.
  StartIndex();
  return true;
}

// Indexes from the end of what is known to the size now: the first buffer here, at
// once, the rest on a thread of its own.
void TCaptureDocument::TState::StartIndex() {
  // IndexEnd, LineFeeds, RecordStart and IndexCarry must describe the same place in the file,
  // since indexing goes on from them. Must not be called while Indexing is true; the callers check
  // that or have stopped the thread. A negative size is taken as nothing to index.
  const std::int64_t size = File->Size();
  if (size < 0 || static_cast<std::uint64_t>(size) <= IndexEnd) {
    Indexed = true;  // nothing more to index (an empty file)
    return;
  }
  // The goal is fixed here; bytes that arrive later need another call. For a file of 200,000 bytes
  // opened anew, the part below is asked to go up to 65,536 and the thread then goes on from
  // IndexEnd to 200,000.
  IndexTo = static_cast<std::uint64_t>(size);
  IndexFrom = IndexEnd;
  {
    // The first part here, so that the first screen (or what a follower was told of) is
    // there at once. A small buffer: a big one costs the system's zeroing of its pages.
    TScanControl control;
    // Gathers whatever batches this short run reports into one, so that it is merged, and
    // signalled, once.
    TIndexBatch first;
    first.LineFeeds = LineFeeds;
    first.RecordStart = RecordStart;
    RunIndex(*File, IndexEnd, LineFeeds, RecordStart, IndexCarry,
             std::min<std::uint64_t>(IndexTo, IndexEnd + kFirstIndex),
             std::min(BufferSize, kFirstIndex), kReportMs, control, [&](TIndexBatch&& b) {
               first.Checkpoints.insert(first.Checkpoints.end(), b.Checkpoints.begin(),
                                        b.Checkpoints.end());
               first.Stamps.insert(first.Stamps.end(), b.Stamps.begin(), b.Stamps.end());
               first.Carry = b.Carry;
               first.LineFeeds = b.LineFeeds;
               first.RecordStart = b.RecordStart;
               first.End = b.End;
               first.Failed = b.Failed;
             });
    // Indexing is still false here, so this batch cannot be mistaken for the thread's last one and
    // lead to a Join. The call moves IndexEnd on, which is why the test for having reached the
    // goal comes after it.
    OnIndexBatch(Generation, first);
    if (first.Failed || IndexEnd >= IndexTo) {
      Indexed = true;
      return;
    }
  }
  Indexing = true;
  IndexControl = std::make_shared<TScanControl>();
  const std::uint64_t generation = Generation;
  TState* state = this;
  // The thread works on copies of these values, as OnIndexBatch changes the fields while it runs.
  // Its own hold on the file keeps that open even if File is replaced; state is used there just to
  // post.
  IndexThread.Start([state, generation, file = File, control = IndexControl, from = IndexEnd,
                     lineFeeds = LineFeeds, start = RecordStart, carry = IndexCarry, to = IndexTo,
                     buffer = BufferSize] {
    RunIndex(*file, from, lineFeeds, start, carry, to, buffer, kReportMs, *control,
             [&](TIndexBatch&& b) {
               state->Mailbox.Post([state, generation, b = std::move(b)]() mutable {
                 state->OnIndexBatch(generation, b);
               });
             });
  });
  UpdateProgress();
}

void TCaptureDocument::TState::OnIndexBatch(std::uint64_t generation, TIndexBatch& batch) {
  // A batch posted before StopThreads can arrive after it, with offsets that no longer belong to
  // this index.
  if (generation != Generation) return;
  // Offsets not beyond the last one are skipped, which keeps the list strictly ascending, as the
  // binary search in DropHead needs.
  for (const std::uint64_t offset : batch.Checkpoints)
    if (Checkpoints.empty() || offset > Checkpoints.back()) Checkpoints.push_back(offset);
  // Each stamp goes beside its checkpoint; one that never came counts as none.
  for (const TCheckpointStamp& stamp : batch.Stamps) {
    // Keeps CheckpointMs[i] the time of Checkpoints[i]. With checkpoints at 0, 5000 and 9000, one
    // time noted and a stamp for 9000, a -1 goes in for 5000 first and then the time for 9000. The
    // list may be shorter than Checkpoints, but has no gaps.
    while (CheckpointMs.size() < Checkpoints.size() &&
           Checkpoints[CheckpointMs.size()] < stamp.Offset)
      CheckpointMs.push_back(-1);
    if (CheckpointMs.size() < Checkpoints.size() &&
        Checkpoints[CheckpointMs.size()] == stamp.Offset)
      CheckpointMs.push_back(stamp.Key >= 0 ? StampMs(stamp.Key) : -1);
  }
  const bool grew = batch.End > IndexEnd;
  // These four move together or not at all: they are the starting point of the next StartIndex.
  if (grew) {
    LineFeeds = batch.LineFeeds;
    RecordStart = batch.RecordStart;
    IndexEnd = batch.End;
    IndexCarry = batch.Carry;
  }
  if (batch.Final && Indexing) {
    // Joined before StartIndex below can start the same thread object again.
    IndexThread.Join();
    Indexing = false;
    Indexed = true;
    // What the writer appended meanwhile.
    if (AppendPending) {
      AppendPending = false;
      StartIndex();
    }
  }
  if (batch.Failed) Q_EMIT Self->failed(ReadErrorMessage(Path));
  if (grew) {
    // The records find has already been combined for did not change, so the work begins at its
    // present end.
    RefreshFind(FindShown.Size());
    Schedule();
    Q_EMIT Self->recordsAdded();
  }
  UpdateProgress();
}

// One scan at a time: what was asked for first, then filter and find carried on over
// the records added since.
void TCaptureDocument::TState::Schedule() {
  // Harmless to call at any time: while a job runs it does nothing, and OnJobDone calls it again.
  // When both patterns wait, the filter goes first and the find request stays for the next round.
  if (Running || !File) return;
  auto job = std::make_shared<TJob>();
  job->Generation = Generation;
  const std::int64_t size = File->Size();
  const std::uint64_t fileEnd = size >= 0 ? static_cast<std::uint64_t>(size) : IndexEnd;
  if (FilterRequest || FindRequest) {
    // A new pattern goes through the whole file as it is now, whatever the index has seen.
    const bool filter = FilterRequest.has_value();
    job->Kind = filter ? TTask::Filter : TTask::Find;
    job->Matcher = filter ? *FilterRequest : *FindRequest;
    (filter ? FilterRequest : FindRequest).reset();
    job->Match.From = HeadOffset();
    job->Match.To = fileEnd;
  } else if (SaveRequest) {
    job->Kind = TTask::Save;
    job->Save = std::move(*SaveRequest);
    SaveRequest.reset();
  } else {
    TResult* result = nullptr;
    // StalledAt holds back an extension that got nothing while IndexEnd stays the same. Without it
    // OnJobDone would schedule the same fruitless job again and again.
    if (Filter.Active() && Filter.End < IndexEnd && Filter.StalledAt != IndexEnd) {
      job->Kind = TTask::Filter;
      result = &Filter;
    } else if (Find.Active() && Find.End < IndexEnd && Find.StalledAt != IndexEnd) {
      job->Kind = TTask::Find;
      result = &Find;
    } else {
      return;
    }
    job->Extension = true;
    job->Matcher = result->Matcher;
    // Goes back to the end of the last complete record, so that a torn last one is matched again
    // with the bytes it has gained. After 10 complete records and a torn one, the scan starts with
    // record 10, not 11. HeadOffset() keeps it out of the bytes DropHead let go of.
    job->Match.From = std::max(result->CompleteEnd, HeadOffset());
    job->Match.FirstRecord = result->CompleteRecords;
    job->Match.To = IndexEnd;
  }
  StartJob(std::move(job));
}

void TCaptureDocument::TState::StartJob(std::shared_ptr<TJob> job) {
  job->Total =
      job->Kind == TTask::Save ? job->Save.To - job->Save.From : job->Match.To - job->Match.From;
  // Set before the job runs: OnJobDone ignores a job that is not Running, and Schedule starts no
  // second one meanwhile.
  Running = job;
  if (job->Extension && job->Total <= kFirstIndex) {
    // A few records more, as a follower gets them: matched here, with no thread.
    job->Ok =
        RunMatch(*File, job->Matcher, std::min(BufferSize, kFirstIndex), job->Control, job->Match);
    OnJobDone(job);
    return;
  }
  TState* state = this;
  const int workers = gScanWorkers.load() > 0 ? gScanWorkers.load() : DefaultMatchWorkers();
  // From here until OnJobDone the job's Match, Save and Ok belong to the thread; the owner's side
  // stops it through Control. The shared pointer keeps the job alive after StopThreads has reset
  // Running.
  Worker.Start([state, job, file = File, buffer = BufferSize, workers] {
    if (job->Kind == TTask::Save)
      job->Ok = RunSave(*file, buffer, job->Control, job->Save);
    else
      job->Ok = RunMatchSplit(*file, job->Matcher, buffer, workers, job->Control, job->Match);
    state->Mailbox.Post([state, job] { state->OnJobDone(job); });
  });
  UpdateProgress();
}

void TCaptureDocument::TState::OnJobDone(const std::shared_ptr<TJob>& job) {
  // Holds for a job stopped by StopThreads whose post arrives later: its results are dropped here.
  if (job != Running) return;
  // The post is the thread's last act, so this wait is short; Schedule below needs Worker free
  // again.
  Worker.Join();
  Running.reset();
  const bool current = job->Generation == Generation;
  const bool stopped = job->Control.Cancel.load();
  if (current && job->Kind == TTask::Save) {
    // Starts the save that took this one's place, if there is one, before the result of this one
    // is told.
    Schedule();
    UpdateProgress();
    // A save that a newer one took the place of says nothing: the newer one will.
    if (job->Stop == TStop::Superseded) return;
    if (job->Ok)
      Q_EMIT Self->saveDone(true, QString());
    else
      Q_EMIT Self->saveDone(false, job->Save.Message);
    return;
  }
  const bool filter = job->Kind == TTask::Filter;
  TResult& result = filter ? Filter : Find;
  const TMatchRun& run = job->Match;
  // A new pattern is taken over here, with its bits, and not when it is asked for. Until then, and
  // after a cancelled or failed scan, the earlier pattern and its rows stand.
  if (current && !stopped && !run.Failed) {
    if (job->Extension) {
      result.Bits.Place(run.FirstRecord, run.Bits);
    } else {
      result.Matcher = job->Matcher;
      result.Bits = std::move(job->Match.Bits);
    }
    // The run counts Records from its first one: starting at record 10 and finding 3 makes 13.
    // CompleteRecords is stored as it comes, counted from record 0.
    result.Records = run.FirstRecord + run.Records;
    result.CompleteRecords = run.CompleteRecords;
    result.CompleteEnd = run.CompleteEnd;
    result.End = run.End;
    // Before the ranks are built, because it changes bits. An extension can rank from FirstRecord
    // alone, as earlier events were placed by the runs before.
    if (filter) PlaceEvents(result);
    if (job->Extension) {
      result.Bits.RankFrom(run.FirstRecord);
      RefreshFind(run.FirstRecord);
    } else {
      result.Bits.Rank();
      RefreshFind();
    }
  }
  // An extension that got nothing (a read error, or the file shorter than the index
  // says until the next look at it) is not tried again before the index grows.
  if (current && job->Extension && !stopped && (run.Failed || run.End <= run.From))
    result.StalledAt = run.To;
  Schedule();
  UpdateProgress();
  if (!current) return;
  if (run.Failed) Q_EMIT Self->failed(ReadErrorMessage(Path));
  // Following new records is reported as growth, without filterDone or findDone, which answer a
  // pattern someone asked for.
  if (job->Extension) {
    if (!stopped && !run.Failed) Q_EMIT Self->recordsAdded();
    return;
  }
  if (stopped && job->Stop != TStop::ByUser) return;  // a newer pattern took its place
  // A read error counts as cancelled for the listener: in both cases the result from before is
  // still the one shown.
  if (filter)
    Q_EMIT Self->filterDone(stopped || run.Failed);
  else
    Q_EMIT Self->findDone(stopped || run.Failed);
}

// FindShown is find's bits combined with the filter's when one is active, so that hits in hidden
// records are not counted. It ends where find or RowRecords() ends, whichever comes first.
void TCaptureDocument::TState::RefreshFind(std::uint64_t from) {
  if (!Find.Active()) {
    FindShown = TRecordBits();
    FindCount = 0;
    return;
  }
  // What came after `from` alone, when nothing before it changed: a growing log costs
  // what it grew by.
  if (from > FindShown.Size()) from = 0;
  FindShown.AssignAnd(from, std::min(Find.Records, RowRecords()), Find.Bits,
                      Filter.Active() ? &Filter.Bits : nullptr);
  if (from == 0)
    FindShown.Rank();
  else
    FindShown.RankFrom(from);
  FindCount = FindShown.Count();
}

void TCaptureDocument::TState::Poll() {
  if (!File) return;
  TFileId id;
  // Asks by name, since the open file would go on answering after the name is gone. Vanished keeps
  // the message from being repeated at every look, and is cleared once the same file is found
  // again.
  if (!FileIdOfPath(Path8, &id)) {
    if (!Vanished) {
      Vanished = true;
      Q_EMIT Self->failed(
          QStringLiteral("Файл больше не найден: %1. Прочитанные записи остаются на экране.")
              .arg(QDir::toNativeSeparators(Path)));
    }
    return;
  }
  if (!(id == File->Id())) {
    Reopen(QStringLiteral("Файл заменён другим: он прочитан заново."));
    return;
  }
  Vanished = false;
  const std::int64_t size = File->Size();
  if (size < 0) return;
  // A shorter file makes the stored offsets meaningless, hence the full reopening. Growth seen
  // while the index thread runs is left for a later look.
  if (static_cast<std::uint64_t>(size) < IndexEnd)
    Reopen(QStringLiteral("Файл стал короче: он прочитан заново."));
  else if (static_cast<std::uint64_t>(size) > IndexEnd && !Indexing)
    StartIndex();
}

// The file under the name is read from the start again; filter and find keep their
// patterns and go through it anew.
void TCaptureDocument::TState::Reopen(const QString& why) {
  const std::shared_ptr<TJob> running = Running;
  // Taken out before OpenFile, whose indexing calls Schedule: a waiting save would otherwise start
  // on the new file with the old one's range. On failure nothing was changed, so it goes back to
  // waiting.
  std::optional<TSaveRun> save = std::move(SaveRequest);
  SaveRequest.reset();
  QString error;
  if (!OpenFile(Path, &error, true)) {
    SaveRequest = std::move(save);
    if (!Vanished) {
      Vanished = true;
      Q_EMIT Self->failed(error);
    }
    return;
  }
  RequeueAfter(running);
  Schedule();
  Q_EMIT Self->reopened(why);
  // The save's offsets and record numbers were those of the earlier content, so whether it was
  // waiting or running it is reported as failed and not started again.
  if (save || (running && running->Kind == TTask::Save))
    Q_EMIT Self->saveDone(false, QStringLiteral("Файл прочитан заново: сохранение прервано."));
}

// A save in progress gives way to the new one.
void TCaptureDocument::TState::RequestSave(TSaveRun run) {
  // Just asks the running save to stop, without waiting for it; Schedule does nothing yet, and
  // OnJobDone starts the new one. A save still waiting is simply overwritten.
  if (Running && Running->Kind == TTask::Save) {
    Running->Stop = TStop::Superseded;
    Running->Control.Cancel = true;
  }
  SaveRequest = std::move(run);
  Schedule();
  UpdateProgress();
}

// Turns an interrupted scan for a new pattern back into a request, as that pattern is not yet in
// Filter or Find. An extension needs none: its matcher is already there, and Schedule picks it up
// from End.
void TCaptureDocument::TState::RequeueAfter(const std::shared_ptr<TJob>& running) {
  if (running && !running->Extension && running->Kind == TTask::Filter)
    FilterRequest = running->Matcher;
  if (running && !running->Extension && running->Kind == TTask::Find)
    FindRequest = running->Matcher;
}

// Relies on Events being ascending, which MarkEvent and DropHead keep.
bool TCaptureDocument::TState::IsEvent(std::uint64_t record) const {
  return std::binary_search(Events.begin(), Events.end(), record);
}

// The last entry at or before the record counts, 0 before the first. With (100, 5000) and (300,
// -2000), record 99 gets 0, records 100 to 299 get 5000, and 300 on gets -2000.
std::int64_t TCaptureDocument::TState::ShiftAt(std::uint64_t record) const {
  const auto after = std::upper_bound(
      Shifts.begin(), Shifts.end(), record,
      [](std::uint64_t r, const std::pair<std::uint64_t, std::int64_t>& s) { return r < s.first; });
  return after == Shifts.begin() ? 0 : std::prev(after)->second;
}

// Overrides what the pattern said of these records. Events past the end of the bits are left until
// a scan reaches them. It leaves the ranks stale, so a caller must rank afterwards, from the first
// changed record at the latest.
void TCaptureDocument::TState::PlaceEvents(TResult& filter) const {
  for (const std::uint64_t record : Events) {
    if (record >= filter.Bits.Size()) break;
    if (FilterKeepsEvents)
      filter.Bits.Set(record);
    else
      filter.Bits.Clear(record);
  }
}

// Cheap to call after any change: the signal goes out when task or progress differs from the last
// one told, and the timer runs while there is a task.
void TCaptureDocument::TState::UpdateProgress() {
  const TTask task = Self->Task();
  if (task == TTask::None)
    ProgressTimer.stop();
  else if (!ProgressTimer.isActive())
    ProgressTimer.start();
  const double progress = Self->Progress();
  if (task != LastTask || progress != LastProgress) {
    LastTask = task;
    LastProgress = progress;
    Q_EMIT Self->progressChanged();
  }
}

TCaptureDocument::TCaptureDocument(QObject* parent)
    : QObject(parent), F(std::make_unique<TState>(this)) {
  F->Watch.setParent(this);
  F->ProgressTimer.setParent(this);
  F->ProgressTimer.setInterval(kProgressMs);
  connect(&F->Watch, &QTimer::timeout, this, [this] { F->Poll(); });
  connect(&F->ProgressTimer, &QTimer::timeout, this, [this] { F->UpdateProgress(); });
}

TCaptureDocument::~TCaptureDocument() {
  F->Watch.stop();
  F->ProgressTimer.stop();
  // The threads hold a plain pointer to the state, so they must have ended before F is destroyed.
  F->StopThreads();
  // The timers are members of the state, not heap objects of their own, so they must not be left
  // among the children that QObject deletes.
  F->Watch.setParent(nullptr);
  F->ProgressTimer.setParent(nullptr);
}

bool TCaptureDocument::Open(const QString& path, QString* error) {
  return Open(path, error, false);
}

bool TCaptureDocument::Open(const QString& path, QString* error, bool keepPatterns) {
  if (!F->OpenFile(path, error, keepPatterns)) return false;
  // Queued, so that it comes after Open has returned, and also reaches a listener connected
  // between the two.
  if (RecordCount() > 0)
    QMetaObject::invokeMethod(this, &TCaptureDocument::recordsAdded, Qt::QueuedConnection);
  return true;
}

void TCaptureDocument::Close() {
  const std::shared_ptr<TJob> running = F->Running;
  F->StopThreads();
  F->Reset();
  F->File.reset();
  F->Path.clear();
  F->Path8.clear();
  for (TResult* result : {&F->Filter, &F->Find}) {
    result->Bits = TRecordBits();
    result->Records = result->CompleteRecords = result->CompleteEnd = result->End = 0;
    result->StalledAt = 0;
  }
  // Schedule is not called, so the pattern waits as a request until a file is opened; opening
  // without keepPatterns drops it.
  F->RequeueAfter(running);
  F->RefreshFind();
  F->UpdateProgress();
  Q_EMIT reopened(QString());
  Q_EMIT marksChanged();
}

QString TCaptureDocument::Path() const {
  return F->Path;
}
std::uint64_t TCaptureDocument::RecordCount() const {
  return F->Records();
}
std::uint64_t TCaptureDocument::IndexedBytes() const {
  return F->IndexEnd;
}
bool TCaptureDocument::Indexed() const {
  return F->Indexed;
}

std::int64_t TCaptureDocument::StampKey(const char* text, std::size_t n) {
  return StampKeyOf(text, n);
}

void TCaptureDocument::SetBufferSize(std::size_t bytes) {
  // A floor of 16 bytes, so that 0 cannot leave the scans without a buffer.
  gBufferSize = std::max<std::size_t>(bytes, 16);
}

void TCaptureDocument::SetScanWorkers(int workers) {
  gScanWorkers = std::max(workers, 0);
}

// ---- What the writer says

void TCaptureDocument::Appended() {
  if (!F->File) return;
  if (F->Indexing) {
    F->AppendPending = true;  // taken on when the index thread is done
    return;
  }
  F->StartIndex();
}

void TCaptureDocument::MarkEvent(std::uint64_t record) {
  std::vector<std::uint64_t>& events = F->Events;
  // Events usually come in ascending order and go at the end; a late one is put in its place and a
  // repeated one is ignored.
  if (!events.empty() && events.back() >= record) {
    if (F->IsEvent(record)) return;
    events.insert(std::lower_bound(events.begin(), events.end(), record), record);
  } else {
    events.push_back(record);
  }
  // A record the filter has been through already.
  TResult& filter = F->Filter;
  // Acts when the filter's bit for the record is not yet what events call for. A record beyond the
  // bits is seen to by OnJobDone when the filter gets there.
  if (filter.Active() && record < filter.Bits.Size() &&
      filter.Bits.Get(record) != F->FilterKeepsEvents) {
    F->PlaceEvents(filter);
    filter.Bits.RankFrom(record);
    F->RefreshFind(record);
  }
}

bool TCaptureDocument::IsEvent(std::uint64_t record) const {
  return F->IsEvent(record);
}

void TCaptureDocument::SetFilterKeepsEvents(bool keep) {
  if (keep == F->FilterKeepsEvents) return;
  F->FilterKeepsEvents = keep;
  if (!F->Filter.Active() || F->Events.empty()) return;
  // No scan is needed, because an event's bit depends on this setting and not on the pattern.
  // filterDone tells the views that the rows changed.
  F->PlaceEvents(F->Filter);
  F->Filter.Bits.Rank();
  F->RefreshFind();
  Q_EMIT filterDone(false);
}

bool TCaptureDocument::FilterKeepsEvents() const {
  return F->FilterKeepsEvents;
}

void TCaptureDocument::SetTimeShift(std::uint64_t record, std::int64_t shiftMs) {
  auto& shifts = F->Shifts;
  while (!shifts.empty() && shifts.back().first >= record) shifts.pop_back();
  // An entry that would change nothing is left out, except the very first. With (0, 0) and (500,
  // 3000), a shift of 0 from record 200 removes the second entry and adds none.
  if (F->ShiftAt(record) != shiftMs || shifts.empty()) shifts.emplace_back(record, shiftMs);
}

std::uint64_t TCaptureDocument::HeadOffset() const {
  return F->HeadOffset();
}

std::uint64_t TCaptureDocument::DropHead(std::uint64_t offset) {
  // The last checkpoint at or before the offset is the new first record; one at least stays.
  const std::vector<std::uint64_t>& points = F->Checkpoints;
  const auto after = std::upper_bound(points.begin(), points.end(), offset);
  // Whole blocks before the one the offset falls in. With four checkpoints and an offset between
  // the third and fourth, that is 3 - 1 = 2 blocks, or 128 records at 64 a block.
  const std::uint64_t blocks = std::min<std::uint64_t>(
      after == points.begin() ? 0 : static_cast<std::uint64_t>(after - points.begin()) - 1,
      points.empty() ? 0 : points.size() - 1);
  if (blocks == 0) return 0;
  const std::uint64_t n = blocks * kRecordsPerCheckpoint;
  // The scans in progress count records the old way: they start again.
  const std::shared_ptr<TJob> running = F->Running;
  // Noted before the next two lines wipe out both the waiting and the running save.
  const bool saving = F->SaveRequest.has_value() || (running && running->Kind == TTask::Save);
  F->SaveRequest.reset();
  F->StopThreads();
  F->RequeueAfter(running);

  F->Checkpoints.erase(F->Checkpoints.begin(),
                       F->Checkpoints.begin() + static_cast<std::ptrdiff_t>(blocks));
  F->CheckpointMs.erase(
      F->CheckpointMs.begin(),
      F->CheckpointMs.begin() +
          static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(blocks, F->CheckpointMs.size())));
  // Each dropped record ended in one line feed, so the count stays in step with the new numbers.
  // IndexEnd and RecordStart are places in the file and do not move.
  F->LineFeeds -= n;
  const std::uint64_t head = F->HeadOffset();
  for (TResult* result : {&F->Filter, &F->Find}) {
    if (!result->Active()) continue;
    // With n = 128, a result that reached 200 records keeps the last 72, and its byte offsets
    // stand.
    if (result->CompleteRecords < n || result->Records < n) {
      // It had not got this far: it goes through what is left.
      result->Bits = TRecordBits();
      result->Records = result->CompleteRecords = 0;
      result->CompleteEnd = result->End = head;
    } else {
      result->Bits.DropFront(n);
      result->Records -= n;
      result->CompleteRecords -= n;
    }
    result->StalledAt = 0;
    result->Bits.Rank();
  }
  std::vector<std::uint64_t>& events = F->Events;
  events.erase(events.begin(), std::lower_bound(events.begin(), events.end(), n));
  for (std::uint64_t& e : events) e -= n;
  auto& shifts = F->Shifts;
  // Looked up in the old numbering, before the entries are removed. With (50, 1000) and (300,
  // 2000) and n = 128, what remains is (0, 1000) and (172, 2000).
  const std::int64_t shiftAtHead = F->ShiftAt(n);
  while (!shifts.empty() && shifts.front().first <= n) shifts.erase(shifts.begin());
  for (auto& shift : shifts) shift.first -= n;
  if (shiftAtHead != 0) shifts.insert(shifts.begin(), {0, shiftAtHead});
  const bool hadMarks = !F->Marks.empty();
  // Built anew because a map's keys cannot be changed in place; the order stays, so adding at the
  // end is quick.
  std::map<std::uint64_t, QString> marks;
  for (auto it = F->Marks.lower_bound(n); it != F->Marks.end(); ++it)
    marks.emplace_hint(marks.end(), it->first - n, std::move(it->second));
  F->Marks = std::move(marks);
  F->Dropped += n;

  F->RefreshFind();
  // StopThreads cut the indexing short, so it is taken up again from IndexEnd.
  if (F->File) F->StartIndex();
  F->Schedule();
  F->UpdateProgress();
  Q_EMIT headDropped(n);
  if (hadMarks) Q_EMIT marksChanged();
  if (saving)
    Q_EMIT saveDone(false, QStringLiteral("Начало журнала отброшено: сохранение прервано."));
  return n;
}

void TCaptureDocument::ExportLines(const QString& path, const THighlightRules& highlights) {
  TSaveRun run;
  run.Path = path;
  run.Form = TSaveForm::Rtf;
  run.Highlights = DetachedCopy(highlights);
  run.From = F->HeadOffset();
  run.Records = F->Records();
  run.To = F->IndexEnd;
  // Without events no bits are needed. Otherwise every record is set and the events cleared; those
  // marked ahead of being written lie past Records and are skipped. The filter plays no part.
  run.All = F->Events.empty();
  if (!run.All) {
    run.Shown.Resize(run.Records);
    for (std::uint64_t r = 0; r < run.Records; ++r) run.Shown.Set(r);
    for (const std::uint64_t e : F->Events)
      if (e < run.Records) run.Shown.Clear(e);
  }
  F->RequestSave(std::move(run));
}

// ---- Marks

bool TCaptureDocument::ToggleMark(std::uint64_t record) {
  // erase returns how many it removed: 0 means the record was not marked, so it is added now with
  // an empty note.
  const bool marked = F->Marks.erase(record) == 0;
  if (marked) F->Marks.emplace(record, QString());
  Q_EMIT marksChanged();
  return marked;
}

void TCaptureDocument::SetMark(std::uint64_t record, const QString& note) {
  F->Marks[record] = note;
  Q_EMIT marksChanged();
}

bool TCaptureDocument::IsMarked(std::uint64_t record) const {
  return F->Marks.count(record) != 0;
}

std::vector<std::uint64_t> TCaptureDocument::MarkedRecords() const {
  std::vector<std::uint64_t> records;
  records.reserve(F->Marks.size());
  for (const auto& [record, note] : F->Marks) records.push_back(record);
  return records;
}

QString TCaptureDocument::MarkNote(std::uint64_t record) const {
  const auto it = F->Marks.find(record);
  return it == F->Marks.end() ? QString() : it->second;
}

void TCaptureDocument::SetMarkNote(std::uint64_t record, const QString& note) {
  const auto it = F->Marks.find(record);
  // A note for an unmarked record is ignored rather than marking it, unlike SetMark.
  if (it == F->Marks.end() || it->second == note) return;
  it->second = note;
  Q_EMIT marksChanged();
}

void TCaptureDocument::ClearMarks() {
  if (F->Marks.empty()) return;
  F->Marks.clear();
  Q_EMIT marksChanged();
}

std::int64_t TCaptureDocument::NextMarkRow(std::uint64_t row, bool forward) const {
  if (F->Marks.empty() || RowCount() == 0) return -1;
  const std::uint64_t record = RecordOfRow(row);
  // Only the shown ones count: under a filter, a marked record may be hidden.
  const auto shown = [this](std::uint64_t r) {
    // For a hidden record RowOfRecord gives the next shown one, so the row is turned back into a
    // record and compared.
    const std::uint64_t at = RowOfRecord(r);
    return at < RowCount() && RecordOfRow(at) == r;
  };
  if (forward) {
    for (auto it = F->Marks.upper_bound(record); it != F->Marks.end(); ++it)
      if (shown(it->first)) return static_cast<std::int64_t>(RowOfRecord(it->first));
    // The wrapped part runs up to and including the current record, so a lone mark is found from
    // its own row. With marks at 5, 20 and 40, going forward gives 40 from 20, and 5 from 40.
    for (auto it = F->Marks.begin(); it != F->Marks.end() && it->first <= record; ++it)
      if (shown(it->first)) return static_cast<std::int64_t>(RowOfRecord(it->first));
  } else {
    // Reversing lower_bound starts at the last mark before the current record, which leaves the
    // current one to the wrapped part.
    for (auto it = std::make_reverse_iterator(F->Marks.lower_bound(record)); it != F->Marks.rend();
         ++it)
      if (shown(it->first)) return static_cast<std::int64_t>(RowOfRecord(it->first));
    for (auto it = F->Marks.rbegin(); it != F->Marks.rend() && it->first >= record; ++it)
      if (shown(it->first)) return static_cast<std::int64_t>(RowOfRecord(it->first));
  }
  return -1;
}

std::uint64_t TCaptureDocument::DroppedRecords() const {
  return F->Dropped;
}
