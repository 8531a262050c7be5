/*
 * Opens a regular file through POSIX calls and then works on the descriptor alone, so renaming or
 * deleting the path does not disturb an open object. Open takes the file's device and inode from
 * the descriptor. FileIdOfPath takes the same pair from a path, so comparing the two tells whether
 * the name still stands for the opened file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "reading/ReadOnlyFile.h"

namespace reading {

namespace {

TFileId IdOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

TOpenFailure FailureOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return TOpenFailure::Missing;
    case EACCES:
    case EPERM:
      return TOpenFailure::NoRight;
    case EISDIR:
      return TOpenFailure::Folder;
    default:
      return TOpenFailure::Other;
  }
}

}  // namespace

std::unique_ptr<TReadOnlyFile> TReadOnlyFile::Open(const std::string& path, TOpenFailure* failure) {
  *failure = TOpenFailure::None;
  if (path.empty()) {
    *failure = TOpenFailure::Missing;
    return nullptr;
  }
  // Not blocking: a FIFO would otherwise wait here for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *failure = FailureOf(errno);
    return nullptr;
  }
  struct stat info {};
  // The descriptor is asked, not the path, so kind and identity belong to the file that was
  // opened. A folder opens for reading without an error, so it is told apart here.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *failure = S_ISDIR(info.st_mode) ? TOpenFailure::Folder : TOpenFailure::NotRegular;
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<TReadOnlyFile>(new TReadOnlyFile(fd, IdOf(info)));
}

TReadOnlyFile::~TReadOnlyFile() {
  ::close(static_cast<int>(FHandle));
}

std::int64_t TReadOnlyFile::ReadAt(std::uint64_t offset, char* to, std::size_t n) const {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got =
        ::pread(static_cast<int>(FHandle), to + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      // A signal came before any byte was read: the same piece is asked for again.
      if (errno == EINTR) continue;
      return -1;
    }
    // End of the file: the bytes gathered so far are the answer, possibly 0.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t TReadOnlyFile::Size() const {
  struct stat info {};
  if (::fstat(static_cast<int>(FHandle), &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

bool FileIdOfPath(const std::string& path, TFileId* id) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return false;
  *id = IdOf(info);
  return true;
}

}  // namespace reading
