#include "settings/ProfileFile.h"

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
#include "settings/ProfileText.h"

namespace {

// Far beyond any settings file; a larger file (a sparse one, say) is not read at all.
constexpr off_t kMaxFileSize = off_t{64} << 20;

enum class TReadResult { Read, Missing, Failed };

TReadResult ReadWholeFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  // Non-blocking so that a FIFO in the file's place cannot hang us; it is refused below.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return (errno == ENOENT || errno == ENOTDIR) ? TReadResult::Missing : TReadResult::Failed;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
    close(fd);
    return TReadResult::Failed;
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
    return TReadResult::Failed;
  }
  close(fd);
  return TReadResult::Read;
}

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

// Whether the process may make a file this long. Asked first, so that a file-size
// limit refuses the write before anything is written, instead of cutting it short
// (or ending the process with SIGXFSZ halfway through).
bool FitsSizeLimit(std::size_t size) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  return size <= limit.rlim_cur;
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

// A new file beside the old one, renamed over it: a crash or a full disk leaves
// either the old text or the new, never half of one.
bool ReplaceAtomically(const std::string& path, const std::string& bytes,
                       const struct stat* existing) {
  static std::atomic<unsigned> counter{0};
  const std::string folder = settings::DirectoryOf(path);
  const std::string prefix = folder + "/." + BaseNameOf(path) + ".";
  const mode_t mode = existing ? (existing->st_mode & 07777) : 0666;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = prefix + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp";
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  if (existing) {
    // Same permissions and group as the file it replaces, not the umask's.
    // Best effort: a group the user is not in cannot be given, and the file is
    // still written.
    const bool modeKept = fchmod(fd, mode) == 0;
    const bool groupKept = fchown(fd, static_cast<uid_t>(-1), existing->st_gid) == 0;
    (void)modeKept;
    (void)groupKept;
  }
  bool ok = WriteAll(fd, bytes, 0) && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  SyncFolder(folder);
  return true;
}

// For a file that a rename would part from its other names, its owner, or a
// folder we may not create in. Whatever can fail for want of room (a full disk,
// a quota) happens before the first old byte changes: the part past the old end
// is written and synced first, and taken back if that fails. Only then is the
// changed span overwritten, and a shorter text cut to length last.
bool OverwriteInPlace(const std::string& path, const std::string& before,
                      const std::string& after) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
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
  return ok;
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

}  // namespace

TProfileFile::TProfileFile(std::string fileName) : FFileName(std::move(fileName)) {}

TProfileFile::~TProfileFile() = default;

const profile::TProfileIndex& TProfileFile::Index() const {
  if (!FIndex) {
    std::string bytes;  // kept whole or empty: a failed read leaves nothing behind
    const TReadResult read = ReadWholeFile(FFileName, bytes);  // missing or unreadable: empty
    FState = read == TReadResult::Read      ? TState::Read
             : read == TReadResult::Missing ? TState::Missing
                                            : TState::Unreadable;
    try {
      FIndex = std::make_unique<profile::TProfileIndex>(std::move(bytes));
    } catch (const std::bad_alloc&) {
      FState = TState::Unreadable;
      FIndex = std::make_unique<profile::TProfileIndex>(std::string());
    }
  }
  return *FIndex;
}

TProfileFile::TState TProfileFile::State() const {
  Index();
  return FState;
}

std::string TProfileFile::ReadString(std::string_view section, std::string_view key,
                                     std::string_view defaultValue) const {
  const auto value = Index().Find(section, key);
  return std::string(value ? profile::Unquote(*value) : defaultValue);
}

std::int32_t TProfileFile::ReadInteger(std::string_view section, std::string_view key,
                                       std::int32_t defaultValue) const {
  const auto value = Index().Find(section, key);
  std::int32_t number = 0;
  if (value && profile::ParseWholeNumber(profile::Unquote(*value), number)) return number;
  return defaultValue;
}

bool TProfileFile::ReadBool(std::string_view section, std::string_view key,
                            bool defaultValue) const {
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool TProfileFile::WriteString(std::string_view section, std::string_view key,
                               std::string_view value) {
  if (!profile::IsWritableSection(section) || !profile::IsWritableKey(key) ||
      !profile::IsWritableValue(value)) {
    return false;
  }

  std::string path = FFileName;
  struct stat info {};
  bool exists = true;
  if (lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return false;
    exists = false;
  } else if (S_ISLNK(info.st_mode)) {
    // A dangling link is refused rather than guessed at.
    if (!ResolveLinks(FFileName, path) || lstat(path.c_str(), &info) != 0) return false;
  }
  if (exists && (!S_ISREG(info.st_mode) || !settings::IsWritablePath(path))) return false;
  const bool folderWritable = settings::IsWritablePath(settings::DirectoryOf(path));
  if (!exists && !folderWritable) return false;
  const bool inPlace = exists && (info.st_nlink > 1 || info.st_uid != geteuid() || !folderWritable);

  std::string before;
  const TReadResult read = ReadWholeFile(path, before);
  // A file we cannot read whole is never written: its text would be lost.
  if (read == TReadResult::Failed || (exists && read == TReadResult::Missing)) return false;
  const std::string after = profile::ApplyWrite(before, section, key, value);
  FIndex.reset();  // the next read sees the file as it is now
  if (exists && after == before) return true;
  if (!FitsSizeLimit(after.size())) return false;
  return inPlace ? OverwriteInPlace(path, before, after)
                 : ReplaceAtomically(path, after, exists ? &info : nullptr);
}

bool TProfileFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  return WriteString(section, key, value ? "1" : "0");
}
