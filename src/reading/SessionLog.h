// The live session's records: every line of the session (the device's and the
// program's own) and the session's events, each with the time it came to the
// millisecond, kept in a spool file of its own (reading/SpoolFile.h) and read back by
// a capture document that is told of every append. Memory stays flat whatever the
// session's length: the document holds an index, the system's page cache the rest.
//
// The spool's records are capture records with milliseconds, "DD-MM-YYYY HH:NN:SS.zzz
// <line>" CR LF, the line in the device's code; which of them are events, and how the
// wall clock stood against a steady one, the document is told beside the file.
//
// All calls are made on the thread that owns the object.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "reading/CaptureDocument.h"

namespace reading {
class TSpoolFile;
}

class TSessionLog : public QObject {
  Q_OBJECT
 public:
  // How long added records may wait before they are written and shown.
  static constexpr int kFlushMs = 33;
  // Past this much waiting they are written at once.
  static constexpr std::size_t kFlushBytes = 256 * 1024;
  // The spool's size beyond which its oldest part is let go, by default.
  static constexpr std::uint64_t kDefaultBudget = std::uint64_t{2048} << 20;

  explicit TSessionLog(QObject* parent = nullptr);
  ~TSessionLog() override;

  TCaptureDocument* Document() { return &FDoc; }

  // A line as the device sent it.
  void AddLine(const char* bytes, std::size_t n);
  // A line of the program's own; text of several lines gives a record each.
  void AddText(const QString& text);
  // An event of the session (it started, the device was lost), a row of its own.
  void AddEvent(const QString& text);
  // Writes what waits and tells the document.
  void Flush();
  // Empties the log: the spool is removed, and a new one is made with the next line.
  void Clear();
  bool IsEmpty() const { return FRecords + FPendingRecords == 0; }
  // Records written or waiting.
  std::uint64_t Records() const { return FRecords + FPendingRecords; }
  QString SpoolPath() const;

  // The spool's budget in bytes; past it the oldest quarter of it is let go.
  void SetBudget(std::uint64_t bytes);
  std::uint64_t Budget() const { return FBudget; }

  // Where the spools go, for the next one made: TSpoolFile::Folder() unless set.
  static void SetFolder(const std::string& folder);
  // Removes the spools a program that is no longer running left behind.
  static int RemoveLeftovers();

 Q_SIGNALS:
  // The spool could not be made or written: lines were not kept (the capture file,
  // when on, has them). An empty message once it works again.
  void problem(const QString& message);

 private:
  void Add(const char* bytes, std::size_t n, bool event);
  bool MakeSpool();
  void KeepToBudget();
  void SetProblem(const QString& message);
  std::int64_t SteadyMs();

  TCaptureDocument FDoc;
  std::unique_ptr<reading::TSpoolFile> FSpool;
  QTimer FFlush;
  std::string FPending;
  std::vector<std::uint64_t> FPendingEvents;  // among the waiting records, from 0
  std::vector<std::pair<std::uint64_t, std::int64_t>> FPendingShifts;  // the same, with the shift
  std::uint64_t FRecords = 0;                 // records in the spool
  std::uint64_t FPendingRecords = 0;
  std::uint64_t FBudget = kDefaultBudget;
  // The stamp of the second last seen, kept so that a record costs no time conversion.
  std::time_t FStampSecond = -1;
  std::string FStampText;
  std::int64_t FStampSecondMs = 0;  // its time as StampMs counts it
  // How the wall clock (local, as stamped) stood against the steady one, in ms.
  bool FShiftKnown = false;
  std::int64_t FFirstShift = 0;
  std::int64_t FShift = 0;
  bool FTickKnown = false;
  std::uint32_t FLastTick = 0;
  std::int64_t FSteady = 0;
  QString FProblem;
};
