#include "settings/ProfileFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "settings/FileAccess.h"
#include "settings/ProfileText.h"

namespace {

enum class TReadResult { Read, Missing, Failed };

TReadResult ReadWholeFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  // Non-blocking so that a FIFO in the file's place cannot hang us; it is refused below.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return (errno == ENOENT || errno == ENOTDIR) ? TReadResult::Missing : TReadResult::Failed;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return TReadResult::Failed;
  }
  // One allocation for the whole file, plus a spare byte to notice that it grew.
  bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      bytes.clear();
      return TReadResult::Failed;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  close(fd);
  bytes.resize(used);
  return TReadResult::Read;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string BaseNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new file beside the old one, renamed over it: a crash leaves either the old
// text or the new, never half of one.
bool ReplaceAtomically(const std::string& path, const std::string& bytes,
                       const struct stat* existing) {
  static std::atomic<unsigned> counter{0};
  const std::string prefix = settings::DirectoryOf(path) + "/." + BaseNameOf(path) + ".";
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
    (void)fchmod(fd, mode);
    (void)fchown(fd, static_cast<uid_t>(-1), existing->st_gid);
  }
  bool ok = WriteAll(fd, bytes) && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

// For a file that a rename would detach from its other names or its owner.
bool OverwriteInPlace(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes);
  ok = (close(fd) == 0) && ok;
  return ok;
}

}  // namespace

TProfileFile::TProfileFile(std::string fileName) : FFileName(std::move(fileName)) {}

TProfileFile::~TProfileFile() = default;

const profile::TProfileIndex& TProfileFile::Index() const {
  if (!FIndex) {
    std::string bytes;
    ReadWholeFile(FFileName, bytes);  // missing or unreadable: empty
    FIndex = std::make_unique<profile::TProfileIndex>(std::move(bytes));
  }
  return *FIndex;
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

  struct stat linkInfo {};
  struct stat info {};
  bool exists = true;
  bool inPlace = false;
  if (lstat(FFileName.c_str(), &linkInfo) != 0) {
    if (errno != ENOENT) return false;
    exists = false;
  } else if (S_ISLNK(linkInfo.st_mode)) {
    // Write through the link rather than replace the link with a file.
    if (stat(FFileName.c_str(), &info) != 0) return false;
    inPlace = true;
  } else {
    info = linkInfo;
  }
  if (exists) {
    if (!S_ISREG(info.st_mode) || !settings::IsWritablePath(FFileName)) return false;
    if (info.st_nlink > 1 || info.st_uid != geteuid()) inPlace = true;
  }
  if (!settings::IsWritablePath(settings::DirectoryOf(FFileName))) return false;

  std::string before;
  if (ReadWholeFile(FFileName, before) == TReadResult::Failed) return false;
  const std::string after = profile::ApplyWrite(before, section, key, value);
  FIndex.reset();  // the next read sees the file as it is now
  if (exists && after == before) return true;
  return inPlace ? OverwriteInPlace(FFileName, after)
                 : ReplaceAtomically(FFileName, after, exists ? &info : nullptr);
}

bool TProfileFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  return WriteString(section, key, value ? "1" : "0");
}
