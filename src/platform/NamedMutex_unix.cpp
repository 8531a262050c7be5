#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <pwd.h>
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

constexpr const char* kStateFolderName = "zephyrion-mutexes";

// $XDG_STATE_HOME, else ~/.local/state, as the XDG base-directory rules say.
std::string StateHome() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); IsAbsolute(state)) return state;
  std::string home;
  if (const char* env = std::getenv("HOME"); IsAbsolute(env)) {
    home = env;
  } else if (const passwd* user = ::getpwuid(::geteuid()); user && IsAbsolute(user->pw_dir)) {
    home = user->pw_dir;
  } else {
    return {};
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return (home == "/" ? "" : home) + "/.local/state";
}

std::string StateFolderPath() {
  std::string base = StateHome();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base.empty() ? std::string() : (base == "/" ? "" : base) + "/" + kStateFolderName;
}

// mkdir -p, following links that already stand in the path (a home folder may be one);
// new folders are private, as the base-directory rules ask.
void MakeFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) == 0) {
      ::chmod(part.c_str(), 0700);  // not narrowed by the umask
    } else if (errno != EEXIST) {
      return;
    }
    if (slash == std::string::npos) return;
  }
}

// Opens our private folder `name` in `base`, making it when missing. The folder itself
// is never a link and must be ours and owner-only: one that another user made first,
// or could enter, is refused rather than shared.
int OpenPrivateFolder(const std::string& base, const char* name) {
  MakeFolders(base);
  TFd parent(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.Get() < 0) return -1;
  const bool created = ::mkdirat(parent.Get(), name, 0700) == 0;
  if (!created && errno != EEXIST) return -1;
  TFd fd(::openat(parent.Get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.Get() < 0) return -1;  // a link or not a folder: refused
  // The umask may have narrowed the mode of a folder we just made; a folder found there
  // is taken only as it is.
  if (created && ::fchmod(fd.Get(), 0700) != 0) return -1;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 07777) != 0700)
    return -1;
  return fd.Take();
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
  // Not the shared temporary folder: any local user could make our folder there first.
  const std::string base = StateHome();
  if (base.empty()) return -1;
  TFd fd(OpenPrivateFolder(base, kStateFolderName));
  if (fd.Get() < 0) return -1;
  *path = StateFolderPath();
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

std::string PrivateStateFolder() {
  return StateFolderPath();
}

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
