// A mutex shared by name between processes of the same user, with the waits and results
// of the Windows named mutex the tool and its sibling tools rely on.
//
// On Windows it is the system's named mutex itself. On Linux it is an advisory flock() on a
// file named after the mutex in the per-user runtime folder. The kernel drops the lock when its owner ends, so a dead owner never
// blocks anyone; a marker (the owner's pid) written into the file while it is held tells
// the next owner that the previous one ended without releasing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

enum class TWaitResult {
  WaitObject0,    // obtained
  WaitAbandoned,  // obtained; the previous owner ended without releasing it
  WaitTimeout,
  WaitFailed,
};

class TNamedMutex {
 public:
  static constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

  // Creates the mutex, or opens it when another object or process already has. Never
  // initially owned. Null when the name is unusable or the runtime folder is unsafe.
  static std::unique_ptr<TNamedMutex> Create(const std::string& name);

  // Dropping an owned mutex without Release() leaves it to be found abandoned.
  ~TNamedMutex();
  TNamedMutex(const TNamedMutex&) = delete;
  TNamedMutex& operator=(const TNamedMutex&) = delete;

  // Retries every few milliseconds until obtained or timeoutMs have passed (kInfinite:
  // no limit); time comes from platform::GetTickCount. A nested wait by the owner
  // succeeds at once and needs a Release() of its own.
  TWaitResult Wait(std::uint32_t timeoutMs);
  // False when this object does not own the mutex.
  bool Release();

  const std::string& Path() const { return FPath; }

 private:
  TNamedMutex(std::intptr_t object, std::intptr_t handles, std::string path)
      : FFd(object), FHandles(handles), FPath(std::move(path)) {}
  TWaitResult Acquired();

  // Linux: the lock file's descriptor. Windows: the mutex's handle.
  std::intptr_t FFd;
  // Linux: a shared lock on "<name>.handles" stands for an open handle, as long as this
  // object lives: a mutex nobody else has open is a fresh one. Windows: unused.
  std::intptr_t FHandles;
  std::string FPath;
  std::uint32_t FOwnCount = 0;
};

// Windows: the system's namespace of named objects, "\\BaseNamedObjects"; no folder of ours.
// Linux: the per-user folder that holds the lock files: $XDG_RUNTIME_DIR when it is ours and
// private, else PrivateStateFolder() (created 0700 with any missing parents). Empty when
// the folder found in that place is unsafe (not ours, not 0700, a link, not a folder) or
// cannot be made.
std::string RuntimeFolder();

// The private folder under the user's own home used when the session gives none:
// "zephyrion-mutexes" in $XDG_STATE_HOME, else in ~/.local/state. Only its path: whether
// it is safe to use is for RuntimeFolder() to say.
std::string PrivateStateFolder();

}  // namespace platform
