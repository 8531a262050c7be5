#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "capture/CaptureAppender.h"

const std::string& TStampClock::Now() {
  const std::time_t now = std::time(nullptr);
  if (now != FSecond) {
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) local = std::tm{};
    FStamp = FormatCaptureTimestamp(local);
    FSecond = now;
  }
  return FStamp;
}

void TCaptureAppender::Close() {
  if (FHandle == -1) return;
  ::close(static_cast<int>(FHandle));
  FHandle = -1;
}

bool TCaptureAppender::NameLeadsHere() {
  struct stat named {};
  return ::stat(FPath.c_str(), &named) == 0 &&
         static_cast<std::uint64_t>(named.st_dev) == FFileId[0] &&
         static_cast<std::uint64_t>(named.st_ino) == FFileId[1];
}

std::size_t TCaptureAppender::Write(const char* data, std::size_t size, int& error) {
  const int fd = static_cast<int>(FHandle);
  std::size_t total = 0;
  // One call takes it all unless the disk is full, a limit is passed or a signal
  // came: the calls after a short one find out which.
  while (total < size) {
    const ssize_t n = ::write(fd, data + total, size - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) {
      error = EIO;
      break;
    }
    total += static_cast<std::size_t>(n);
  }
  return total;
}

bool TCaptureAppender::CutBackTo(std::size_t written, std::size_t keep) {
  const int fd = static_cast<int>(FHandle);
  struct stat after {};
  const bool ours = ::fstat(fd, &after) == 0 &&
                    static_cast<std::uint64_t>(after.st_size) == FSize + written;
  return ours && ::ftruncate(fd, static_cast<off_t>(FSize + keep)) == 0;
}
