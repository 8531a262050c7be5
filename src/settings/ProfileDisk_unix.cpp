#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "settings/FileAccess.h"
#include "settings/ProfileDisk.h"

namespace profile {

namespace {

// Far beyond any settings file; a larger file (a sparse one, say) is not read at all.
constexpr off_t kMaxFileSize = off_t{64} << 20;

bool WriteAll(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return true;
}

std::string BaseNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The rename's folder entry must reach the disk too, or a power cut may bring back the old file.
void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

// The file a name stands for: a link (a dotfile manager's, say) is followed to
// its target, and the target is written, so the link stays a link.
bool ResolveLinks(const std::string& path, std::string& target) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return false;
  target = real;
  free(real);
  return true;
}

TDiskResult Result(bool ok) {
  return ok ? TDiskResult::Done : TDiskResult::Failed;
}

}  // namespace

TDiskResult ReadWholeFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  // Non-blocking so that a FIFO in the file's place cannot hang us; it is refused below.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return (errno == ENOENT || errno == ENOTDIR) ? TDiskResult::Missing : TDiskResult::Failed;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
    close(fd);
    return TDiskResult::Failed;
  }
  try {
    // One allocation for the whole file, plus a spare byte to notice that it grew.
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t used = 0;
    for (;;) {
      if (used == bytes.size()) {
        if (bytes.size() > static_cast<std::size_t>(kMaxFileSize)) throw std::length_error("");
        bytes.resize(bytes.size() * 2);
      }
      const ssize_t n = read(fd, bytes.data() + used, bytes.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::runtime_error("");
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
  } catch (const std::exception&) {
    close(fd);
    bytes.clear();
    bytes.shrink_to_fit();
    return TDiskResult::Failed;
  }
  close(fd);
  return TDiskResult::Done;
}

TDiskResult PrepareWrite(const std::string& fileName, TWriteTarget& target) {
  target = TWriteTarget{};
  target.Path = fileName;
  struct stat info {};
  target.Exists = true;
  if (lstat(target.Path.c_str(), &info) != 0) {
    if (errno != ENOENT) return TDiskResult::Failed;
    target.Exists = false;
  } else if (S_ISLNK(info.st_mode)) {
    // A dangling link is refused rather than guessed at.
    if (!ResolveLinks(fileName, target.Path) || lstat(target.Path.c_str(), &info) != 0) {
      return TDiskResult::Failed;
    }
  }
  if (target.Exists && (!S_ISREG(info.st_mode) || !settings::IsWritablePath(target.Path))) {
    return TDiskResult::Failed;
  }
  const bool folderWritable = settings::IsWritablePath(settings::DirectoryOf(target.Path));
  if (!target.Exists && !folderWritable) return TDiskResult::Failed;
  target.InPlace =
      target.Exists && (info.st_nlink > 1 || info.st_uid != geteuid() || !folderWritable);
  target.Mode = target.Exists ? (info.st_mode & 07777) : 0666;
  target.Group = target.Exists ? static_cast<std::int64_t>(info.st_gid) : -1;
  return TDiskResult::Done;
}

// Asked first, so that a file-size limit refuses the write before anything is
// written, instead of cutting it short (or ending the process with SIGXFSZ
// halfway through).
bool FitsSizeLimit(std::size_t size) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  return size <= limit.rlim_cur;
}

TDiskResult ReplaceAtomically(const TWriteTarget& target, const std::string& bytes) {
  static std::atomic<unsigned> counter{0};
  const std::string& path = target.Path;
  const std::string folder = settings::DirectoryOf(path);
  const std::string prefix = folder + "/." + BaseNameOf(path) + ".";
  const auto mode = static_cast<mode_t>(target.Mode);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = prefix + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp";
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return TDiskResult::Failed;
  }
  if (fd < 0) return TDiskResult::Failed;
  if (target.Exists) {
    // Same permissions and group as the file it replaces, not the umask's.
    // Best effort: a group the user is not in cannot be given, and the file is
    // still written.
    const bool modeKept = fchmod(fd, mode) == 0;
    const bool groupKept =
        fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(target.Group)) == 0;
    (void)modeKept;
    (void)groupKept;
  }
  bool ok = WriteAll(fd, bytes, 0) && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return TDiskResult::Failed;
  }
  SyncFolder(folder);
  return TDiskResult::Done;
}

// The part past the old end is written and synced first, and taken back if that
// fails (a full disk, a quota). Only then is the changed span overwritten, and a
// shorter text cut to length last.
TDiskResult OverwriteInPlace(const std::string& path, const std::string& before,
                             const std::string& after) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return TDiskResult::Failed;
  const std::size_t overlap = std::min(before.size(), after.size());
  const std::size_t same = static_cast<std::size_t>(
      std::mismatch(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(overlap),
                    after.begin())
          .first -
      before.begin());
  const auto old = static_cast<off_t>(before.size());

  bool ok = true;
  if (after.size() > before.size()) {
    ok = WriteAll(fd, std::string_view(after).substr(before.size()), old) && fdatasync(fd) == 0;
    if (!ok && ftruncate(fd, old) != 0) {
      // Nothing more to do: the write that failed is reported.
    }
  }
  if (ok && same < overlap) {
    const std::string_view changed = std::string_view(after).substr(same, overlap - same);
    if (!WriteAll(fd, changed, static_cast<off_t>(same))) {
      // Only an I/O error gets here; put back what we can.
      (void)WriteAll(fd, std::string_view(before).substr(same, overlap - same),
                     static_cast<off_t>(same));
      if (ftruncate(fd, old) != 0) {
        // Nothing more to do: the write that failed is reported.
      }
      ok = false;
    }
  }
  if (ok && after.size() < before.size()) ok = ftruncate(fd, static_cast<off_t>(after.size())) == 0;
  if (ok) ok = fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  return Result(ok);
}

}  // namespace profile
