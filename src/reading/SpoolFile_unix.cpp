/*
 * Implements the spool on Unix-like systems as an ordinary file whose exclusive flock marks it as
 * in use. Create makes the folder, the file and the lock; the descriptor then holds the lock until
 * the destructor closes it or the process ends. RemoveLeftovers relies on this: a spool whose lock
 * it can take has no owner. FSize is the append position, and Append moves it after the bytes are
 * written.
 */
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "reading/SpoolFile.h"

namespace reading {

namespace {

constexpr const char* kPrefix = "session-";
constexpr const char* kSuffix = ".spool";

std::string Reason(int error) {
  return std::strerror(error);
}

// The length must exceed 14, the prefix and suffix together, so "session-.spool" is refused and
// the suffix comparison cannot start before the name.
bool IsSpoolName(const char* name) {
  const std::size_t n = std::strlen(name);
  return n > std::strlen(kPrefix) + std::strlen(kSuffix) &&
         std::strncmp(name, kPrefix, std::strlen(kPrefix)) == 0 &&
         std::strcmp(name + n - std::strlen(kSuffix), kSuffix) == 0;
}

}  // namespace

std::string TSpoolFile::Folder() {
  // Not XDG_RUNTIME_DIR: it is kept in memory on most systems.
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // A relative path is passed over, as it would depend on the working directory.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/zephyrion-debugger/sessions";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* user = getpwuid(geteuid());
    home = user != nullptr ? user->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') return {};
  return std::string(home) + "/.cache/zephyrion-debugger/sessions";
}

std::unique_ptr<TSpoolFile> TSpoolFile::Create(const std::string& folder, std::string* error) {
  if (folder.empty()) {
    *error = "no folder for it";
    return nullptr;
  }
  // Makes each level in turn: for "/a/b" first "/a", then "/a/b". Levels that exist are accepted
  // and keep their permissions.
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = part + ": " + Reason(errno);
      return nullptr;
    }
    if (slash == std::string::npos) break;
  }
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The process id and a serial shared by all spools of the process make the name; O_EXCL below
    // turns a name already taken into another attempt.
    const std::string path = folder + "/" + kPrefix + std::to_string(::getpid()) + "-" +
                             std::to_string(serial++) + kSuffix;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      *error = path + ": " + Reason(errno);
      return nullptr;
    }
    // Held while the program runs: a spool no one holds is a left-over.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      ::unlink(path.c_str());
      continue;
    }
    return std::unique_ptr<TSpoolFile>(new TSpoolFile(fd, path));
  }
  *error = folder + ": no free name";
  return nullptr;
}

int TSpoolFile::RemoveLeftovers(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsSpoolName(entry->d_name)) continue;
    const std::string path = folder + "/" + entry->d_name;
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO of that name from blocking
    // the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat info {};
    // The order matters: the opened file must be a regular one of this user, and its lock must be
    // won, before the name is removed. A live spool fails at the lock, even one of this same
    // process, since flock belongs to each separate open.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.c_str()) == 0)
      ++removed;
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

// The name goes first, while the lock is still held.
TSpoolFile::~TSpoolFile() {
  ::unlink(FPath.c_str());
  ::close(static_cast<int>(FHandle));
}

bool TSpoolFile::Append(const char* data, std::size_t n, std::string* error) {
  const int fd = static_cast<int>(FHandle);
  std::size_t done = 0;
  while (done < n) {
    // Writes at an explicit offset, so a short write simply goes on from where it ended.
    const ssize_t wrote = ::pwrite(fd, data + done, n - done, static_cast<off_t>(FSize + done));
    if (wrote > 0) {
      done += static_cast<std::size_t>(wrote);
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    // Kept before ftruncate can overwrite errno; a write of zero bytes sets none and is reported
    // as a full disk.
    const int why = wrote < 0 ? errno : ENOSPC;
    if (::ftruncate(fd, static_cast<off_t>(FSize)) != 0) {
      // Cannot be cut off: what did reach it stays, as a record of its own.
      FSize += done;
    }
    *error = Reason(why);
    return false;
  }
  FSize += n;
  return true;
}

bool TSpoolFile::ReleaseHead(std::uint64_t end, std::string* error) {
#ifdef FALLOC_FL_PUNCH_HOLE
  // Linux requires KEEP_SIZE with PUNCH_HOLE; the file's length stays, so offsets held by readers
  // remain valid.
  if (::fallocate(static_cast<int>(FHandle), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0,
                  static_cast<off_t>(end)) == 0)
    return true;
  *error = Reason(errno);
#else
  (void)end;
  *error = Reason(EOPNOTSUPP);
#endif
  return false;
}

}  // namespace reading
