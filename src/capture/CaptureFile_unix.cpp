#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "capture/CaptureFile.h"

namespace {

// A file-size limit ends the process at the write that passes it unless the
// signal is ignored; ignored, the write fails with EFBIG and is reported.
void IgnoreFileSizeSignal() {
  static const bool ignored = [] {
    std::signal(SIGXFSZ, SIG_IGN);
    return true;
  }();
  (void)ignored;
}

// Writes all of the pieces, going on after partial writes. Returns the bytes
// written; `error` is set when they are fewer than asked.
std::size_t WriteAll(int fd, iovec* pieces, int count, int& error) {
  std::size_t total = 0;
  while (count > 0) {
    const ssize_t n = ::writev(fd, pieces, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return total;
    }
    if (n == 0) {
      error = EIO;
      return total;
    }
    total += static_cast<std::size_t>(n);
    auto left = static_cast<std::size_t>(n);
    while (count > 0 && left >= pieces->iov_len) {
      left -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
      pieces->iov_len -= left;
    }
  }
  return total;
}

}  // namespace

TCaptureResult OpenCaptureForAppend(const std::string& path, TOpenedCapture& opened,
                                    bool create) {
  IgnoreFileSizeSignal();
  // Only a regular file (or a name not yet taken) is a capture file. The name is
  // looked at before the open, since opening a device can act on it, and the open
  // itself never waits (a FIFO without a reader would hold the window for good).
  // Links are followed: the user picks this path in a file dialog, and a link
  // there is meant to lead to its target.
  struct stat before {};
  if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
    return {TCaptureStatus::OpenFailed, S_ISDIR(before.st_mode) ? EISDIR : EINVAL};
  }
  int fd;
  do {
    fd = ::open(path.c_str(),
                O_WRONLY | (create ? O_CREAT : 0) | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {TCaptureStatus::OpenFailed, errno};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return {TCaptureStatus::OpenFailed, EINVAL};
  }
  opened.Handle = fd;
  opened.Size = static_cast<std::uint64_t>(info.st_size);
  opened.Id[0] = static_cast<std::uint64_t>(info.st_dev);
  opened.Id[1] = static_cast<std::uint64_t>(info.st_ino);
  return {};
}

std::tm CaptureLocalTime(std::time_t when) {
  std::tm local{};
  if (::localtime_r(&when, &local) == nullptr) local = std::tm{};
  return local;
}

int CaptureFolderError(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  return ::access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

TWallTime CaptureWallTime() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return {now.tv_sec, static_cast<int>(now.tv_nsec / 1000000)};
}

std::size_t WriteCaptureBytes(std::intptr_t handle, const char* data, std::size_t size,
                              int& error) {
  iovec piece{const_cast<char*>(data), size};
  return WriteAll(static_cast<int>(handle), &piece, 1, error);
}

void CloseCapture(std::intptr_t handle) {
  ::close(static_cast<int>(handle));
}

TCaptureResult AppendCaptureRecord(const std::string& path, const char* line, std::size_t length,
                                   bool* torn, TStampForm form) {
  TOpenedCapture opened;
  if (const TCaptureResult open = OpenCaptureForAppend(path, opened); !open) return open;
  const int fd = static_cast<int>(opened.Handle);

  const TWallTime now = CaptureWallTime();
  std::string stamp = FormatCaptureTimestamp(CaptureLocalTime(now.Second), form, now.Ms);
  const std::size_t bytes = CaptureLineBytes(line, length);
  static const char kLineEnd[] = "\r\n";

  // A record after a torn one starts on a line of its own.
  const bool afterTorn = torn != nullptr && *torn;
  // One call for the whole record where the system takes it whole, so that with
  // O_APPEND another writer's record never lands inside this one.
  iovec pieces[4] = {
      {const_cast<char*>(kLineEnd), afterTorn ? 2u : 0u},
      {stamp.data(), stamp.size()},
      {const_cast<char*>(line), bytes},
      {const_cast<char*>(kLineEnd), 2},
  };
  const std::size_t wanted = pieces[0].iov_len + stamp.size() + bytes + 2;
  int error = 0;
  const std::size_t written = WriteAll(fd, pieces, 4, error);
  std::size_t left = written;
  if (written == wanted) {
    if (torn != nullptr) *torn = false;
  } else if (written > 0) {
    // Cut the torn record off again, unless someone else wrote after it.
    struct stat after {};
    const bool ours =
        ::fstat(fd, &after) == 0 && after.st_size == static_cast<off_t>(opened.Size + written);
    const bool cut = ours && ::ftruncate(fd, static_cast<off_t>(opened.Size)) == 0;
    if (cut) left = 0;
    if (torn != nullptr) *torn = afterTorn || !cut;
  }
  const bool whole = written == wanted;
  if (::close(fd) != 0 && whole && errno != EINTR) {
    return {TCaptureStatus::WriteFailed, errno, left, whole};
  }
  if (!whole) return {TCaptureStatus::WriteFailed, error, left, false};
  return {TCaptureStatus::Written, 0, left, true};
}
