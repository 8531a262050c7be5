#include <windows.h>

#include "platform/NamedMutex.h"

// The system's own named mutex, so that the names are shared with the sibling tools. Its
// owner is a thread: a wait by the owning thread succeeds at once, as the count here says.

namespace platform {

namespace {

HANDLE Handle(std::intptr_t object) { return reinterpret_cast<HANDLE>(object); }

}  // namespace

std::string RuntimeFolder() { return "\\BaseNamedObjects"; }

std::string PrivateStateFolder() { return {}; }

std::unique_ptr<TNamedMutex> TNamedMutex::Create(const std::string& name) {
  if (name.empty() || name.find('\\') != std::string::npos) return nullptr;
  // Created, or opened when it exists; never initially owned. The names are ASCII.
  HANDLE mutex = ::CreateMutexA(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return nullptr;
  return std::unique_ptr<TNamedMutex>(
      new TNamedMutex(reinterpret_cast<std::intptr_t>(mutex), 0, name));
}

TNamedMutex::~TNamedMutex() {
  // An owned mutex whose last handle closes is found abandoned by the next owner.
  ::CloseHandle(Handle(FFd));
}

TWaitResult TNamedMutex::Wait(std::uint32_t timeoutMs) {
  switch (::WaitForSingleObject(Handle(FFd), timeoutMs == kInfinite ? INFINITE : timeoutMs)) {
    case WAIT_OBJECT_0:
      ++FOwnCount;
      return TWaitResult::WaitObject0;
    case WAIT_ABANDONED:
      ++FOwnCount;
      return TWaitResult::WaitAbandoned;
    case WAIT_TIMEOUT:
      return TWaitResult::WaitTimeout;
    default:
      return TWaitResult::WaitFailed;
  }
}

TWaitResult TNamedMutex::Acquired() { return TWaitResult::WaitObject0; }

bool TNamedMutex::Release() {
  if (FOwnCount == 0) return false;
  if (!::ReleaseMutex(Handle(FFd))) return false;
  --FOwnCount;
  return true;
}

}  // namespace platform
