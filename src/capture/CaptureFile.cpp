#include "capture/CaptureFile.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

std::string FormatCaptureTimestamp(const std::tm& local) {
  char text[96];
  const int n = std::snprintf(text, sizeof text, "%02d-%02d-%04d %02d:%02d:%02d ", local.tm_mday,
                              local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min,
                              local.tm_sec);
  return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

bool AppendCaptureRecord(const std::string& path, const char* line, std::size_t length) {
  // Links are followed: the user picks this path in a file dialog, and a link
  // there is meant to lead to its target.
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) local = std::tm{};
  std::string stamp = FormatCaptureTimestamp(local);

  const std::size_t bytes =
      line == nullptr ? 0 : ::strnlen(line, length < kMaxCaptureLine ? length : kMaxCaptureLine);
  static const char kLineEnd[] = "\r\n";

  // One call for the whole record, so that with O_APPEND another writer's
  // record never lands inside this one.
  iovec pieces[3] = {
      {stamp.data(), stamp.size()},
      {const_cast<char*>(line), bytes},
      {const_cast<char*>(kLineEnd), 2},
  };
  const ssize_t written = ::writev(fd, pieces, 3);
  (void)written;  // not examined: a lost record must not hold up the session
  ::close(fd);
  return true;
}
