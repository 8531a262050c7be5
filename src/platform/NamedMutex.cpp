#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/Clock.h"

namespace platform {
namespace {

constexpr std::uint32_t kRetryMs = 5;

class TFd {
 public:
  explicit TFd(int fd = -1) : FFd(fd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  int Take() { return std::exchange(FFd, -1); }

 private:
  int FFd;
};

int OpenFolder(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Only a folder of ours that nobody else may enter holds our locks; anything else could
// let another user hold or fake them.
bool IsPrivateFolder(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

bool IsAbsolute(const char* path) {
  return path != nullptr && path[0] == '/';
}

// Returns an open descriptor of the runtime folder and its path, or -1.
int OpenRuntimeFolder(std::string* path) {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); IsAbsolute(xdg)) {
    TFd fd(OpenFolder(xdg));
    if (fd.Get() >= 0 && IsPrivateFolder(fd.Get())) {
      *path = xdg;
      return fd.Take();
    }
  }

  const char* tmp = std::getenv("TMPDIR");
  std::string folder = IsAbsolute(tmp) ? tmp : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  folder += "/zephyrion-" + std::to_string(::geteuid());

  const bool created = ::mkdir(folder.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) return -1;
  TFd fd(OpenFolder(folder));
  if (fd.Get() < 0) return -1;  // a link or not a folder: refused
  // The umask may have narrowed the mode of a folder we just made; a folder someone else
  // made is taken only as it is.
  if (created && ::fchmod(fd.Get(), 0700) != 0) return -1;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 07777) != 0700)
    return -1;
  *path = folder;
  return fd.Take();
}

bool IsUsableName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// Our handle is a shared lock on the handles file; nobody else holds one when an
// exclusive lock can be had for a moment. The shared lock is held again after.
bool AloneWith(int handles) {
  ::flock(handles, LOCK_UN);
  const bool alone = ::flock(handles, LOCK_EX | LOCK_NB) == 0;
  while (::flock(handles, LOCK_SH) != 0 && errno == EINTR) {
  }
  return alone;
}

}  // namespace

std::string RuntimeFolder() {
  std::string path;
  TFd fd(OpenRuntimeFolder(&path));
  return fd.Get() >= 0 ? path : std::string();
}

std::unique_ptr<TNamedMutex> TNamedMutex::Create(const std::string& name) {
  if (!IsUsableName(name)) return nullptr;
  std::string folder;
  TFd dir(OpenRuntimeFolder(&folder));
  if (dir.Get() < 0) return nullptr;

  // Every object opens the file anew: flock() excludes open file descriptions, so two
  // objects in one process exclude each other just as two processes do.
  TFd fd(::openat(dir.Get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.Get() < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return nullptr;
  const std::string handlesName = name + ".handles";
  TFd handles(
      ::openat(dir.Get(), handlesName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (handles.Get() < 0) return nullptr;
  if (::fstat(handles.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return nullptr;
  int locked;
  do {
    locked = ::flock(handles.Get(), LOCK_SH);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return nullptr;
  // A named mutex lives while any handle to it is open. When nobody else has one
  // open now, the mutex a dead owner left behind is gone with its last handle:
  // this is a new one, so its stale marker must not read as abandonment. Holding
  // the lock needs a handle, so nobody holds it while we are alone.
  if (AloneWith(handles.Get())) {
    [[maybe_unused]] const int cleared = ::ftruncate(fd.Get(), 0);
  }
  return std::unique_ptr<TNamedMutex>(
      new TNamedMutex(fd.Take(), handles.Take(), folder + "/" + name));
}

TNamedMutex::~TNamedMutex() {
  // Closing drops the lock but keeps the marker: the next owner sees it abandoned.
  ::close(FFd);
  ::close(FHandles);
}

TWaitResult TNamedMutex::Wait(std::uint32_t timeoutMs) {
  if (FOwnCount > 0) {
    ++FOwnCount;
    return TWaitResult::WaitObject0;
  }
  const std::uint32_t start = GetTickCount();
  for (;;) {
    if (::flock(FFd, LOCK_EX | LOCK_NB) == 0) return Acquired();
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return TWaitResult::WaitFailed;
    if (timeoutMs == kInfinite) {
      Sleep(kRetryMs);
      continue;
    }
    const std::uint32_t elapsed = GetTickCount() - start;
    if (elapsed >= timeoutMs) return TWaitResult::WaitTimeout;
    Sleep(std::min(kRetryMs, timeoutMs - elapsed));
  }
}

TWaitResult TNamedMutex::Acquired() {
  char marker[32];
  ssize_t got;
  do {
    got = ::pread(FFd, marker, sizeof marker, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    ::flock(FFd, LOCK_UN);
    return TWaitResult::WaitFailed;
  }
  // The marker only serves abandonment detection: if it cannot be written (a full disk)
  // the lock itself still holds, so the wait still succeeds.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(FFd, 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(FFd, pid.data(), pid.size(), 0);
  }
  FOwnCount = 1;
  return got > 0 ? TWaitResult::WaitAbandoned : TWaitResult::WaitObject0;
}

bool TNamedMutex::Release() {
  if (FOwnCount == 0) return false;
  if (--FOwnCount > 0) return true;
  // Clear the marker before unlocking, so that nobody can take the lock and still see it.
  [[maybe_unused]] const int cleared = ::ftruncate(FFd, 0);
  return ::flock(FFd, LOCK_UN) == 0;
}

}  // namespace platform
