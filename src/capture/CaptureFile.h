// The capture file: one record per debug line, appended, the file opened and
// closed again for every line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

// At most this many line bytes go into one record (1022 in practice).
inline constexpr std::size_t kMaxCaptureLine = 1024;

// The bytes of a line that go into its record: up to its first zero byte, at most
// kMaxCaptureLine.
inline std::size_t CaptureLineBytes(const char* line, std::size_t length) {
  return line == nullptr ? 0 : ::strnlen(line, length < kMaxCaptureLine ? length : kMaxCaptureLine);
}

// The local time of `when`, for the records' stamps.
std::tm CaptureLocalTime(std::time_t when);

// The wall clock now: the second and the millisecond within it.
struct TWallTime {
  std::time_t Second = 0;
  int Ms = 0;  // 0..999
};
TWallTime CaptureWallTime();

// How a record's stamp is written: to the second, as ever, or with milliseconds.
enum class TStampForm { Seconds, Milliseconds };

// "DD-MM-YYYY HH:NN:SS " (20 bytes) for a normalised local time, or with
// milliseconds "DD-MM-YYYY HH:NN:SS.zzz " (24 bytes); the final blank separates the
// timestamp from the line.
inline std::string FormatCaptureTimestamp(const std::tm& local,
                                          TStampForm form = TStampForm::Seconds, int ms = 0) {
  char text[112];
  int n = std::snprintf(text, sizeof text, "%02d-%02d-%04d %02d:%02d:%02d", local.tm_mday,
                        local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min,
                        local.tm_sec);
  if (n <= 0 || static_cast<std::size_t>(n) > sizeof text - 8) return std::string();
  if (form == TStampForm::Milliseconds)
    n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ".%03d",
                       ms < 0 ? 0 : ms % 1000);
  text[n++] = ' ';
  return std::string(text, static_cast<std::size_t>(n));
}

enum class TCaptureStatus {
  Written,
  // Not opened: no name, a missing folder, no right to write, or a path that is not
  // a regular file (a FIFO or a device would block or swallow the records).
  OpenFailed,
  // Opened, but the record did not reach the file whole (a full disk, a quota, a
  // file-size limit, an I/O error, a failed close).
  WriteFailed,
};

struct TCaptureResult {
  TCaptureStatus Status = TCaptureStatus::Written;
  int Error = 0;  // errno of the failure (on Windows, the errno its system error stands for)
  // What an append left in the file: its bytes (a torn record that could not be cut
  // off again stays there), and whether the line's whole record is among them (it
  // can be, with a close that failed after it).
  std::size_t Bytes = 0;
  bool Whole = false;
  explicit operator bool() const { return Status == TCaptureStatus::Written; }
};

// The capture file opened for appending, as every writer of it opens it: only a
// regular file (or a name not yet taken, which is created), links followed, the open
// never waiting, shared with other programs. `Handle` is a descriptor or a HANDLE.
struct TOpenedCapture {
  std::intptr_t Handle = -1;
  std::uint64_t Size = 0;        // the file's size when opened
  std::uint64_t Id[2] = {0, 0};  // the file itself: device and inode, volume and index
};
// `create`: a name not yet taken is made a new file (otherwise it fails with ENOENT).
TCaptureResult OpenCaptureForAppend(const std::string& path, TOpenedCapture& opened,
                                    bool create = true);
// Whether records could be appended at path now, with nothing made or written: the file
// opens for appending, or it is not there yet and its folder takes new files.
TCaptureResult ProbeCaptureFile(const std::string& path);
// 0 when the folder of path is there and takes new files, else why not (an errno).
int CaptureFolderError(const std::string& path);
// Writes `size` bytes to an opened capture file, in one call where the system takes
// them whole; the calls after a short one find out why. The bytes written; `error`
// is set when they are fewer.
std::size_t WriteCaptureBytes(std::intptr_t handle, const char* data, std::size_t size, int& error);
void CloseCapture(std::intptr_t handle);

// Appends "<timestamp><line>\r\n" to the file at path (bytes as the system takes
// them), creating it when missing and never truncating what was there. The line is
// taken up to its first zero byte, at most kMaxCaptureLine bytes. A record that
// was written only in part is cut off again where that can be done safely; where
// it cannot, `torn` is set and the next record starts on a line of its own.
TCaptureResult AppendCaptureRecord(const std::string& path, const char* line, std::size_t length,
                                   bool* torn = nullptr, TStampForm form = TStampForm::Seconds);
