/*
 * Gathers a live session's lines, texts and events as timestamped records in memory and moves them
 * in batches to a spool file, which a capture document reads back. AddLine, AddText and AddEvent
 * all end in Add, which stamps the record, then flushes at once or leaves it to the timer. Flush
 * makes the spool when there is none, appends the batch, tells the document and lets KeepToBudget
 * drop the oldest part. Event and shift positions count from the start of the waiting batch until
 * Flush adds FRecords to them.
 */
#include "reading/SessionLog.h"

#include <QDir>
#include <cstdlib>
#include <mutex>

#include "capture/CaptureFile.h"
#include "capture/DeviceText.h"
#include "platform/Clock.h"
#include "reading/RecordScan.h"
#include "reading/SpoolFile.h"

namespace {

std::mutex gFolderMutex;
std::string gFolder;  // empty: the system's

// Returns a copy made under the lock, so a later SetFolder cannot change the string while the
// caller uses it.
std::string SpoolFolder() {
  std::lock_guard<std::mutex> lock(gFolderMutex);
  return gFolder.empty() ? reading::TSpoolFile::Folder() : gFolder;
}

// A clock that moved by less than this is taken as the rounding of the two clocks'
// milliseconds, not as set.
constexpr std::int64_t kShiftSlackMs = 2;

QString MegaBytes(std::uint64_t bytes) {
  return QString::number(bytes >> 20);
}

}  // namespace

TSessionLog::TSessionLog(QObject* parent) : QObject(parent) {
  FFlush.setSingleShot(true);
  FFlush.setInterval(kFlushMs);
  connect(&FFlush, &QTimer::timeout, this, &TSessionLog::Flush);
}

// Members are destroyed in reverse order of declaration, so FSpool goes before FDoc. Closing the
// document here ends its use of the file before the spool removes it.
TSessionLog::~TSessionLog() {
  FFlush.stop();
  FDoc.Close();
}

void TSessionLog::SetFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(gFolderMutex);
  gFolder = folder;
}

int TSessionLog::RemoveLeftovers() {
  return reading::TSpoolFile::RemoveLeftovers(SpoolFolder());
}

QString TSessionLog::SpoolPath() const {
  return FSpool ? QString::fromStdString(FSpool->Path()) : QString();
}

// A budget under 1 MB, zero included, becomes 1 MB, so the event that KeepToBudget writes cannot
// name a limit of 0.
void TSessionLog::SetBudget(std::uint64_t bytes) {
  FBudget = std::max<std::uint64_t>(bytes, std::uint64_t{1} << 20);
}

void TSessionLog::AddLine(const char* bytes, std::size_t n) {
  Add(bytes, n, false);
}

void TSessionLog::AddText(const QString& text) {
  const std::string bytes = EncodeDeviceText(text);
  std::size_t from = 0;
  bool any = false;
  // A record is one line: line ends in the text part it.
  while (from <= bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", from);
    if (end == std::string::npos) end = bytes.size();
    // "a\r\nb" gives "a" and "b": the empty stretch between CR and LF is skipped. The second
    // condition lets an empty text, or one of line ends alone, still give one empty record.
    if (end > from || (!any && end == bytes.size())) {
      Add(bytes.data() + from, end - from, false);
      any = true;
    }
    from = end + 1;
  }
}

void TSessionLog::AddEvent(const QString& text) {
  std::string bytes = EncodeDeviceText(text);
  for (char& c : bytes)
    if (c == '\r' || c == '\n') c = ' ';
  Add(bytes.data(), bytes.size(), true);
}

std::int64_t TSessionLog::SteadyMs() {
  // The tool's monotonic tick, unwrapped: it wraps every 49.7 days.
  const std::uint32_t tick = platform::GetTickCount();
  // Unsigned subtraction carries over the wrap: from 0xFFFFFFF0 to 0x10 it gives 32 ms. The first
  // call adds nothing, so the count begins at 0.
  if (FTickKnown) FSteady += static_cast<std::uint32_t>(tick - FLastTick);
  FTickKnown = true;
  FLastTick = tick;
  return FSteady;
}

void TSessionLog::Add(const char* bytes, std::size_t n, bool event) {
  const TWallTime now = CaptureWallTime();
  if (now.Second != FStampSecond) {
    FStampSecond = now.Second;
    FStampText = FormatCaptureTimestamp(CaptureLocalTime(now.Second), TStampForm::Milliseconds, 0);
    FStampSecondMs = TCaptureDocument::StampMs(
        reading::StampKeyOf(FStampText.data(), reading::kMsStampLength - 1));
  }
  const std::size_t at = FPending.size();
  FPending += FStampText;
  // The milliseconds go where the ".000" of the second's stamp is.
  char* ms = FPending.data() + at + reading::kMsStampLength - 4;
  // The digits are written in place, zero-padded: 7 ms gives 007, 345 ms gives 345.
  ms[0] = static_cast<char>('0' + now.Ms / 100);
  ms[1] = static_cast<char>('0' + now.Ms / 10 % 10);
  ms[2] = static_cast<char>('0' + now.Ms % 10);

  // The time between rows is the steady clock's, whatever the wall clock does.
  const std::int64_t local = FStampSecondMs + now.Ms;
  const std::int64_t shift = local - SteadyMs();
  if (!FShiftKnown) {
    FShiftKnown = true;
    FFirstShift = FShift = shift;
  } else if (std::llabs(shift - FShift) > kShiftSlackMs) {
    // FShift moves only here, so small differences are measured against the last noted shift and a
    // slow drift is noted once it passes the slack. The document gets the shift relative to the
    // first one: a clock set an hour ahead gives about 3600000.
    FShift = shift;
    FPendingShifts.emplace_back(FPendingRecords, FShift - FFirstShift);
  }

  FPending.append(bytes, n);
  FPending += "\r\n";
  // Taken before the count goes up, so it is this record's own index in the batch.
  if (event) FPendingEvents.push_back(FPendingRecords);
  ++FPendingRecords;
  // A running timer is not restarted, so the wait counts from the first waiting record and a
  // steady stream cannot put the flush off.
  if (FPending.size() >= kFlushBytes)
    Flush();
  else if (!FFlush.isActive())
    FFlush.start();
}

bool TSessionLog::MakeSpool() {
  std::string error;
  std::unique_ptr<reading::TSpoolFile> spool = reading::TSpoolFile::Create(SpoolFolder(), &error);
  if (!spool) {
    SetProblem(QStringLiteral("Журнал сеанса не ведётся: не удалось создать файл (%1)")
                   .arg(QString::fromStdString(error)));
    return false;
  }
  QString why;
  // On failure the local spool is destroyed on return, which removes its file; FSpool stays null
  // and the next Flush tries again.
  if (!FDoc.Open(QString::fromStdString(spool->Path()), &why, true)) {
    SetProblem(QStringLiteral("Журнал сеанса не ведётся: %1").arg(why));
    return false;
  }
  FSpool = std::move(spool);
  return true;
}

void TSessionLog::Flush() {
  FFlush.stop();
  if (FPendingRecords == 0) return;
  if (!FSpool && !MakeSpool()) {
    FPending.clear();
    FPendingEvents.clear();
    FPendingShifts.clear();
    FPendingRecords = 0;
    return;
  }
  std::string error;
  if (!FSpool->Append(FPending.data(), FPending.size(), &error)) {
    SetProblem(QStringLiteral("Журнал сеанса не записан: %1. Строки этих мгновений не показаны; "
                              "файл записи их получает, если он включён.")
                   .arg(QString::fromStdString(error)));
  } else {
    // Must come before FRecords grows: with 1000 records in the spool, batch index 2 is record
    // 1002.
    for (const std::uint64_t e : FPendingEvents) FDoc.MarkEvent(FRecords + e);
    for (const auto& [record, shift] : FPendingShifts) FDoc.SetTimeShift(FRecords + record, shift);
    FRecords += FPendingRecords;
    SetProblem(QString());
  }
  FPending.clear();
  FPendingEvents.clear();
  FPendingShifts.clear();
  FPendingRecords = 0;
  FDoc.Appended();
  KeepToBudget();
}

void TSessionLog::KeepToBudget() {
  if (!FSpool) return;
  const std::uint64_t size = FSpool->Size();
  const std::uint64_t head = FDoc.HeadOffset();
  // Dropping down to three quarters of the budget leaves room to grow, so the head is not cut at
  // every flush. With a budget of 2048 MB, about 1536 MB stay.
  if (size - head <= FBudget) return;
  const std::uint64_t dropped = FDoc.DropHead(size - FBudget / 4 * 3);
  if (dropped == 0) return;
  FRecords -= std::min(dropped, FRecords);
  std::string error;
  const bool released = FSpool->ReleaseHead(FDoc.HeadOffset(), &error);
  // Flush has already emptied the batch, so this event opens the next one and is written by a
  // later flush.
  AddEvent(QStringLiteral("Начало сеанса отброшено: %1 строк. Журнал сеанса хранит не больше %2 МБ "
                          "(COMMON/SessionLogMB)%3")
               .arg(dropped)
               .arg(MegaBytes(FBudget))
               .arg(released ? QString()
                             : QStringLiteral("; место на диске не освобождено: ") +
                                   QString::fromStdString(error)));
}

// Forgetting the shift makes the next record the new reference for time shifts. The document is
// closed before its file goes.
void TSessionLog::Clear() {
  FFlush.stop();
  FPending.clear();
  FPendingEvents.clear();
  FPendingShifts.clear();
  FPendingRecords = 0;
  FRecords = 0;
  FShiftKnown = false;
  FDoc.Close();
  FSpool.reset();
}

void TSessionLog::SetProblem(const QString& message) {
  // Flush reports success each time with an empty message; this check keeps the signal to real
  // changes.
  if (message == FProblem) return;
  FProblem = message;
  Q_EMIT problem(message);
}
