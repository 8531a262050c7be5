// The hand-over on Windows: a local named pipe "\\.\pipe\<name>-<user's SID>-<session>",
// whose only access entry is the current user's, never open to another machine, and
// made by us first or not at all. A thread waits for callers; each caller is served by a
// thread of its own with a time limit, and the paths reach the GUI thread as a queued
// call, so neither a slow caller nor a silent one holds the window or the next caller.
#include <windows.h>
// needs windows.h first
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/HandOver.h"
#include "platform/Mailbox.h"
#include "platform/WideNames.h"

namespace platform {
namespace {

constexpr DWORD kBufferSize = 4096;

class THandle {
 public:
  explicit THandle(HANDLE handle = nullptr) : FHandle(handle) {}
  ~THandle() { Reset(); }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  HANDLE Get() const { return FHandle; }
  bool Valid() const { return FHandle != nullptr && FHandle != INVALID_HANDLE_VALUE; }
  HANDLE Take() { return std::exchange(FHandle, nullptr); }
  void Reset(HANDLE handle = nullptr) {
    if (Valid()) ::CloseHandle(FHandle);
    FHandle = handle;
  }

 private:
  HANDLE FHandle;
};

// The user a process runs as; empty when it cannot be told.
std::vector<BYTE> ProcessUser(HANDLE process) {
  THandle token;
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  token.Reset(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  std::vector<std::uint64_t> buffer((size + 7) / 8);  // aligned for TOKEN_USER
  if (size == 0 || !::GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size))
    return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  const auto* bytes = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(bytes, bytes + ::GetLengthSid(sid));
}

std::wstring SidText(const std::vector<BYTE>& sid) {
  if (sid.empty()) return {};
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(const_cast<BYTE*>(sid.data()), &text)) return {};
  std::wstring result = text;
  ::LocalFree(text);
  return result;
}

bool IsUsableName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// One name per user and logon session: two users, or one user's two sessions, never meet.
std::wstring PipeName(const std::string& name, const std::wstring& sid) {
  DWORD session = 0;
  if (sid.empty() || !::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) return {};
  return L"\\\\.\\pipe\\" + Wide(name) + L"-" + sid + L"-" + std::to_wstring(session);
}

// A security descriptor whose only entry grants the current user the pipe.
class TOwnerOnly {
 public:
  explicit TOwnerOnly(const std::wstring& sid) {
    // P: protected, nothing inherited; FA: all file (pipe) rights; nobody else listed.
    const std::wstring sddl = L"D:P(A;;FA;;;" + sid + L")";
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                               &FDescriptor, nullptr))
      FAttributes = {sizeof FAttributes, FDescriptor, FALSE};
  }
  ~TOwnerOnly() {
    if (FDescriptor != nullptr) ::LocalFree(FDescriptor);
  }
  TOwnerOnly(const TOwnerOnly&) = delete;
  TOwnerOnly& operator=(const TOwnerOnly&) = delete;
  SECURITY_ATTRIBUTES* Attributes() { return FDescriptor != nullptr ? &FAttributes : nullptr; }

 private:
  PSECURITY_DESCRIPTOR FDescriptor = nullptr;
  SECURITY_ATTRIBUTES FAttributes{};
};

std::uint32_t Remaining(ULONGLONG start, std::uint32_t limitMs) {
  const ULONGLONG elapsed = ::GetTickCount64() - start;
  return elapsed >= limitMs ? 0 : limitMs - static_cast<std::uint32_t>(elapsed);
}

// Waits for an overlapped call on `handle` to finish, for `stop` (when given) or for the
// limit, after which the call is cancelled. False unless it finished well.
bool Finish(HANDLE handle, BOOL started, OVERLAPPED& io, HANDLE stop, DWORD limitMs, DWORD& done) {
  done = 0;
  if (!started && ::GetLastError() != ERROR_IO_PENDING) return false;
  const HANDLE events[2] = {io.hEvent, stop};
  if (::WaitForMultipleObjects(stop != nullptr ? 2 : 1, events, FALSE, limitMs) != WAIT_OBJECT_0)
    ::CancelIoEx(handle, &io);
  return ::GetOverlappedResult(handle, &io, &done, TRUE) != 0;
}

// Reads exactly `size` bytes unless the caller ends, the limit passes or `stop` is set.
bool ReadAll(HANDLE pipe, HANDLE event, HANDLE stop, char* out, std::size_t size, ULONGLONG start,
             std::uint32_t limitMs) {
  for (std::size_t got = 0; got < size;) {
    OVERLAPPED io{};
    io.hEvent = event;
    ::ResetEvent(event);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - got, 65536));
    DWORD n = 0;
    const BOOL started = ::ReadFile(pipe, out + got, want, nullptr, &io);
    if (!Finish(pipe, started, io, stop, Remaining(start, limitMs), n) || n == 0) return false;
    got += n;
  }
  return true;
}

bool WriteAll(HANDLE pipe, HANDLE event, HANDLE stop, const char* data, std::size_t size,
              ULONGLONG start, std::uint32_t limitMs) {
  for (std::size_t sent = 0; sent < size;) {
    OVERLAPPED io{};
    io.hEvent = event;
    ::ResetEvent(event);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - sent, 65536));
    DWORD n = 0;
    const BOOL started = ::WriteFile(pipe, data + sent, want, nullptr, &io);
    if (!Finish(pipe, started, io, stop, Remaining(start, limitMs), n) || n == 0) return false;
    sent += n;
  }
  return true;
}

// The pipe's server runs as this user: nobody else can have made the name ours first.
// It may then bring its new windows to the front, as this start, which the user just made,
// could its own.
bool ServerIsUs(HANDLE pipe, const std::vector<BYTE>& self) {
  ULONG pid = 0;
  if (!::GetNamedPipeServerProcessId(pipe, &pid)) return false;
  THandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.Valid()) return false;
  const std::vector<BYTE> server = ProcessUser(process.Get());
  if (server.empty() || server != self) return false;
  ::AllowSetForegroundWindow(pid);
  return true;
}

}  // namespace

struct THandOverListener::TState {
  THandOverListener* Owner = nullptr;
  std::wstring Pipe;
  std::wstring Sid;
  THandle Stop;       // manual reset: set once, when the listener goes
  THandle Listening;  // the instance that waits for the next caller
  std::thread Acceptor;
  std::mutex Lock;  // guards Servers
  struct TServer {
    HANDLE Pipe = nullptr;  // disconnected by the thread, closed once it is joined
    std::thread Thread;
    std::atomic<bool> Done{false};
  };
  std::list<TServer> Servers;
  platform::TMailbox ToGui;  // the paths taken, for the listener's thread

  HANDLE NewInstance(bool first) {
    TOwnerOnly security(Sid);
    if (security.Attributes() == nullptr) return INVALID_HANDLE_VALUE;
    return ::CreateNamedPipeW(
        Pipe.c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0, security.Attributes());
  }
  void Accept();
  void Serve(HANDLE pipe);
  // Joins the servers that are done; the count of those still serving.
  int Reap();
};

int THandOverListener::TState::Reap() {
  const std::lock_guard<std::mutex> hold(Lock);
  int serving = 0;
  for (auto it = Servers.begin(); it != Servers.end();) {
    if (it->Done) {
      it->Thread.join();
      ::CloseHandle(it->Pipe);
      it = Servers.erase(it);
      continue;
    }
    // A caller that has hung up holds no place, even before its server has noticed: the
    // pipe tells at once, and its server's wait is cut short.
    DWORD waiting = 0;
    if (!::PeekNamedPipe(it->Pipe, nullptr, 0, nullptr, &waiting, nullptr) &&
        (::GetLastError() == ERROR_BROKEN_PIPE || ::GetLastError() == ERROR_PIPE_NOT_CONNECTED)) {
      ::CancelIoEx(it->Pipe, nullptr);
    } else {
      ++serving;
    }
    ++it;
  }
  return serving;
}

void THandOverListener::TState::Accept() {
  THandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.Valid()) return;
  while (::WaitForSingleObject(Stop.Get(), 0) != WAIT_OBJECT_0) {
    OVERLAPPED io{};
    io.hEvent = event.Get();
    ::ResetEvent(event.Get());
    DWORD unused = 0;
    const BOOL started = ::ConnectNamedPipe(Listening.Get(), &io);
    // A caller that came between two listens is connected already.
    const bool connected = (!started && ::GetLastError() == ERROR_PIPE_CONNECTED) ||
                           Finish(Listening.Get(), started, io, Stop.Get(), INFINITE, unused);
    if (!connected) {
      const DWORD code = ::GetLastError();
      ::DisconnectNamedPipe(Listening.Get());
      if (code != ERROR_NO_DATA) ::WaitForSingleObject(Stop.Get(), 100);  // no busy loop
      continue;
    }
    // Beyond a handful of callers at once, the others are turned away.
    if (Reap() >= handover::kMaxClients) {
      ::DisconnectNamedPipe(Listening.Get());
      continue;
    }
    // The next caller finds an instance of its own while this one is served.
    THandle next(NewInstance(false));
    if (!next.Valid()) {
      Serve(Listening.Get());
      ::DisconnectNamedPipe(Listening.Get());
      continue;
    }
    const HANDLE served = Listening.Take();
    Listening.Reset(next.Take());
    const std::lock_guard<std::mutex> hold(Lock);
    TServer& server = Servers.emplace_back();
    server.Pipe = served;
    server.Thread = std::thread([this, served, &server] {
      Serve(served);
      // The caller learns at once that it was let go; the handle itself is closed once
      // the thread is joined, so that nobody asks after a handle that has gone.
      ::DisconnectNamedPipe(served);
      server.Done = true;
    });
  }
}

void THandOverListener::TState::Serve(HANDLE pipe) {
  const ULONGLONG start = ::GetTickCount64();
  THandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.Valid()) return;
  char header[handover::kHeaderBytes];
  if (!ReadAll(pipe, event.Get(), Stop.Get(), header, sizeof header, start,
               handover::kClientLimitMs))
    return;
  const std::optional<std::size_t> size = handover::BodySize(header);
  if (!size) return;
  QByteArray body(static_cast<qsizetype>(*size), Qt::Uninitialized);
  if (!ReadAll(pipe, event.Get(), Stop.Get(), body.data(), *size, start, handover::kClientLimitMs))
    return;
  std::optional<QStringList> paths = handover::DecodeBody(body);
  if (!paths) return;
  // A caller that is told no more opens its files itself: they are taken only when told.
  if (!WriteAll(pipe, event.Get(), Stop.Get(), handover::kAck, sizeof handover::kAck, start,
                handover::kClientLimitMs))
    return;
  THandOverListener* owner = Owner;
  ToGui.Post([owner, taken = std::move(*paths)] { Q_EMIT owner->filesArrived(taken); });
  // Closing drops what the caller has not read yet: wait for it to close its end.
  char rest[64];
  while (
      ReadAll(pipe, event.Get(), Stop.Get(), rest, sizeof rest, start, handover::kClientLimitMs)) {
  }
}

THandOverListener::THandOverListener() : F(std::make_unique<TState>()) {
  F->Owner = this;
}

THandOverListener::~THandOverListener() {
  if (F->Stop.Valid()) ::SetEvent(F->Stop.Get());
  if (F->Acceptor.joinable()) F->Acceptor.join();
  for (TState::TServer& server : F->Servers) {
    server.Thread.join();
    ::CloseHandle(server.Pipe);
  }
}

std::unique_ptr<THandOverListener> THandOverListener::Listen(const std::string& name,
                                                             std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (!IsUsableName(name)) {
    *error = "unusable hand-over name";
    return nullptr;
  }
  std::unique_ptr<THandOverListener> listener(new THandOverListener());
  TState& s = *listener->F;
  s.Sid = SidText(ProcessUser(::GetCurrentProcess()));
  s.Pipe = PipeName(name, s.Sid);
  if (s.Pipe.empty()) {
    *error = "who the user is cannot be told";
    return nullptr;
  }
  // The first-instance flag refuses a name that is served already; asking first refuses it
  // also where the flag is not enforced (Wine).
  const bool taken = ::WaitNamedPipeW(s.Pipe.c_str(), 1) || ::GetLastError() == ERROR_SEM_TIMEOUT;
  if (!taken) s.Listening.Reset(s.NewInstance(true));
  if (!s.Listening.Valid()) {
    const DWORD code = taken ? ERROR_PIPE_BUSY : ::GetLastError();
    *error = code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY
                 ? Utf8(s.Pipe) + " is served by another process"
                 : Utf8(s.Pipe) + ": error " + std::to_string(code);
    return nullptr;
  }
  s.Stop.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!s.Stop.Valid()) {
    *error = "CreateEvent: error " + std::to_string(::GetLastError());
    return nullptr;
  }
  s.Acceptor = std::thread([&s] { s.Accept(); });
  return listener;
}

std::string HandOverAddress(const std::string& name) {
  return IsUsableName(name) ? Utf8(PipeName(name, SidText(ProcessUser(::GetCurrentProcess()))))
                            : std::string();
}

qsizetype HandOver(const std::string& name, const QStringList& paths, std::uint32_t timeoutMs) {
  const ULONGLONG start = ::GetTickCount64();
  if (!IsUsableName(name)) return 0;
  const std::vector<BYTE> self = ProcessUser(::GetCurrentProcess());
  const std::wstring pipe = PipeName(name, SidText(self));
  if (pipe.empty()) return 0;
  THandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.Valid()) return 0;
  qsizetype delivered = 0;
  while (delivered < paths.size()) {
    const qsizetype count = handover::FittingCount(paths, delivered);
    if (count == 0) break;
    // The running copy may only be starting: its pipe comes a moment after its name.
    THandle client;
    for (;;) {
      client.Reset(::CreateFileW(
          pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
          FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
      if (client.Valid()) break;
      const DWORD code = ::GetLastError();
      const std::uint32_t left = Remaining(start, timeoutMs);
      if (left == 0) break;
      if (code == ERROR_PIPE_BUSY) {
        ::WaitNamedPipeW(pipe.c_str(), std::min<std::uint32_t>(left, 50));
      } else if (code == ERROR_FILE_NOT_FOUND) {
        ::Sleep(std::min<std::uint32_t>(left, 20));
      } else {
        break;
      }
    }
    if (!client.Valid() || !ServerIsUs(client.Get(), self)) break;
    const QByteArray message = handover::Encode(paths.mid(delivered, count));
    char answer[sizeof handover::kAck];
    if (!WriteAll(client.Get(), event.Get(), nullptr, message.constData(),
                  static_cast<std::size_t>(message.size()), start, timeoutMs) ||
        !ReadAll(client.Get(), event.Get(), nullptr, answer, sizeof answer, start, timeoutMs) ||
        std::memcmp(answer, handover::kAck, sizeof answer) != 0)
      break;
    delivered += count;
  }
  return delivered;
}

}  // namespace platform
