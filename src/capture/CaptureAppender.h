// The capture file held open between records, for a capture that runs unattended
// (the window opens and closes its file for every line instead). Records are
// appended, never truncating what was there, and the file is opened again under its
// name when that name no longer leads to it (moved away or removed: log rotation)
// and when asked to (SIGHUP), so that a rotated file is let go of and a new one
// takes the records that follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "capture/CaptureFile.h"

// Whole records ("<stamp><line>\r\n") gathered to be written together.
class TCaptureRecords {
 public:
  // Adds the record of one line: the line up to its first zero byte, at most
  // kMaxCaptureLine bytes, after `stamp`. Returns the line's bytes taken.
  std::size_t Add(const std::string& stamp, const char* line, std::size_t length);
  void Clear() {
    FBytes.clear();
    FEnds.clear();
  }
  bool Empty() const { return FEnds.empty(); }
  std::size_t Count() const { return FEnds.size(); }
  const std::string& Bytes() const { return FBytes; }
  // Where each record ends in Bytes().
  const std::vector<std::size_t>& Ends() const { return FEnds; }

 private:
  std::string FBytes;
  std::vector<std::size_t> FEnds;
};

// The stamp of now: the local time formatted once a second, and with milliseconds
// the three digits of the millisecond put in on every call.
class TStampClock {
 public:
  explicit TStampClock(TStampForm form = TStampForm::Seconds) : FForm(form) {}
  const std::string& Now();

 private:
  TStampForm FForm;
  std::time_t FSecond = -1;
  std::string FStamp;
};

class TCaptureAppender {
 public:
  // How often the name is looked at, at most, to see whether it still leads to the
  // file that is open.
  static constexpr std::uint32_t kNameCheckMs = 1000;

  // `path`: as the system takes it (UTF-8 on Windows). Nothing is opened yet.
  explicit TCaptureAppender(std::string path);
  ~TCaptureAppender();
  TCaptureAppender(const TCaptureAppender&) = delete;
  TCaptureAppender& operator=(const TCaptureAppender&) = delete;

  struct TResult {
    TCaptureStatus Status = TCaptureStatus::Written;
    int Error = 0;
    std::size_t Kept = 0;  // records that reached the file whole
    explicit operator bool() const { return Status == TCaptureStatus::Written; }
  };

  // Appends the records in one write call, opening the file first when it is not
  // open (or its name leads elsewhere now; `now` is a millisecond tick). A write
  // that stopped inside a record keeps the records before it; the torn one is cut
  // off again where that is safe, and otherwise the next record starts on a line
  // of its own.
  TResult Append(const TCaptureRecords& records, std::uint32_t now);

  // Lets go of the file now; the next records open the name again. Any thread.
  void Reopen();
  bool IsOpen() const;
  const std::string& Path() const { return FPath; }

 private:
  // Called with the lock held.
  TCaptureResult Open();
  void Close();
  // The system's part.
  bool NameLeadsHere();
  // After a short write: cuts the file back to `keep` bytes past what was there
  // before this write, if no one else wrote meanwhile.
  bool CutBackTo(std::size_t written, std::size_t keep);

  const std::string FPath;
  mutable std::mutex FLock;
  std::intptr_t FHandle = -1;  // a descriptor, or a HANDLE; -1 when closed
  std::uint64_t FFileId[2] = {0, 0};
  std::uint64_t FSize = 0;  // where this writer believes the file ends
  bool FTorn = false;
  std::uint32_t FCheckedAt = 0;
  std::string FBatch;  // a batch after a torn record, with its line end ahead
};
