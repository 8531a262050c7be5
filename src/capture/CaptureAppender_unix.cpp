#include <sys/stat.h>
#include <unistd.h>

#include "capture/CaptureAppender.h"

bool TCaptureAppender::NameLeadsHere() {
  struct stat named {};
  return ::stat(FPath.c_str(), &named) == 0 &&
         static_cast<std::uint64_t>(named.st_dev) == FFileId[0] &&
         static_cast<std::uint64_t>(named.st_ino) == FFileId[1];
}

bool TCaptureAppender::CutBackTo(std::size_t written, std::size_t keep) {
  const int fd = static_cast<int>(FHandle);
  struct stat after {};
  const bool ours =
      ::fstat(fd, &after) == 0 && static_cast<std::uint64_t>(after.st_size) == FSize + written;
  return ours && ::ftruncate(fd, static_cast<off_t>(FSize + keep)) == 0;
}
