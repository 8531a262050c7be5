#include "capture/CaptureAppender.h"

#include <cerrno>

std::size_t TCaptureRecords::Add(const std::string& stamp, const char* line, std::size_t length) {
  const std::size_t bytes = CaptureLineBytes(line, length);
  FBytes += stamp;
  FBytes.append(line == nullptr ? "" : line, bytes);
  FBytes += "\r\n";
  FEnds.push_back(FBytes.size());
  return bytes;
}

const std::string& TStampClock::Now() {
  const TWallTime now = CaptureWallTime();
  if (now.Second != FSecond) {
    FStamp = FormatCaptureTimestamp(CaptureLocalTime(now.Second), FForm, now.Ms);
    FSecond = now.Second;
  } else if (FForm == TStampForm::Milliseconds && FStamp.size() == 24) {
    FStamp[20] = static_cast<char>('0' + now.Ms / 100);
    FStamp[21] = static_cast<char>('0' + now.Ms / 10 % 10);
    FStamp[22] = static_cast<char>('0' + now.Ms % 10);
  }
  return FStamp;
}

TCaptureAppender::TCaptureAppender(std::string path) : FPath(std::move(path)) {}

TCaptureAppender::~TCaptureAppender() {
  std::lock_guard lock(FLock);
  Close();
}

TCaptureResult TCaptureAppender::Open() {
  TOpenedCapture opened;
  const TCaptureResult result = OpenCaptureForAppend(FPath, opened);
  if (!result) return result;
  FHandle = opened.Handle;
  FSize = opened.Size;
  FFileId[0] = opened.Id[0];
  FFileId[1] = opened.Id[1];
  return {};
}

void TCaptureAppender::Close() {
  if (FHandle == -1) return;
  CloseCapture(FHandle);
  FHandle = -1;
}

void TCaptureAppender::Reopen() {
  std::lock_guard lock(FLock);
  Close();
}

bool TCaptureAppender::IsOpen() const {
  std::lock_guard lock(FLock);
  return FHandle != -1;
}

TCaptureAppender::TResult TCaptureAppender::Append(const TCaptureRecords& records,
                                                   std::uint32_t now) {
  if (records.Empty()) return {};
  std::lock_guard lock(FLock);
  if (FHandle != -1 && static_cast<std::uint32_t>(now - FCheckedAt) >= kNameCheckMs) {
    FCheckedAt = now;
    if (!NameLeadsHere()) Close();
  }
  if (FHandle == -1) {
    const TCaptureResult opened = Open();
    if (!opened) return {opened.Status, opened.Error, 0};
    FCheckedAt = now;
  }

  // A batch after a torn record starts on a line of its own.
  const bool afterTorn = FTorn;
  const std::size_t lead = afterTorn ? 2 : 0;
  const char* data = records.Bytes().data();
  std::size_t size = records.Bytes().size();
  if (afterTorn) {
    FBatch.assign("\r\n");
    FBatch += records.Bytes();
    data = FBatch.data();
    size = FBatch.size();
  }
  int error = 0;
  const std::size_t written = WriteCaptureBytes(FHandle, data, size, error);
  if (written == size) {
    FSize += size;
    FTorn = false;
    return {TCaptureStatus::Written, 0, records.Count()};
  }

  // The records that went whole stay; a torn one is cut off again.
  std::size_t kept = 0;
  const std::vector<std::size_t>& ends = records.Ends();
  while (kept < ends.size() && lead + ends[kept] <= written) ++kept;
  std::size_t keep = kept > 0 ? lead + ends[kept - 1] : (written >= lead ? lead : 0);
  if (written > keep) {
    if (CutBackTo(written, keep)) {
      FTorn = keep == 0 && afterTorn;
    } else {
      keep = written;
      FTorn = true;
    }
  } else {
    FTorn = afterTorn && keep < lead;
  }
  FSize += keep;
  return {TCaptureStatus::WriteFailed, error != 0 ? error : ENOSPC, kept};
}
