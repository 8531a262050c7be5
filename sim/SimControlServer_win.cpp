// The control listener on a local named pipe, served by one background thread, so that
// zephyrion-simctl can reach the devices inside a running tool. Only this user may open
// the pipe, never from another machine. One instance exists while the listener runs, so
// a second process finds the name taken and stays off. The pipe carries messages: the
// client's request line in, the whole answer back as one message, whose end is the
// answer's end (a server cannot half-close a pipe as a socket's end can).
#include <string>

#include "SimControlPath.h"
#include "SimControlServer.h"
#include "SimWin.h"

namespace zsim {
namespace {

// A stuck client must not hold the listener for long.
constexpr DWORD kClientLimitMs = 2000;
constexpr DWORD kBufferSize = 4096;

// A security descriptor whose only entry grants the current user the pipe.
class TOwnerOnly {
 public:
  TOwnerOnly() {
    const std::wstring sid = CurrentUserSid();
    if (sid.empty()) return;
    // P: protected, nothing inherited; FA: all file (pipe) rights; nobody else listed.
    const std::wstring sddl = L"D:P(A;;FA;;;" + sid + L")";
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                             &FDescriptor, nullptr))
      FAttributes = {sizeof FAttributes, FDescriptor, FALSE};
  }
  ~TOwnerOnly() {
    if (FDescriptor != nullptr) LocalFree(FDescriptor);
  }
  TOwnerOnly(const TOwnerOnly&) = delete;
  TOwnerOnly& operator=(const TOwnerOnly&) = delete;

  SECURITY_ATTRIBUTES* Attributes() { return FDescriptor != nullptr ? &FAttributes : nullptr; }

 private:
  PSECURITY_DESCRIPTOR FDescriptor = nullptr;
  SECURITY_ATTRIBUTES FAttributes{};
};

class TControlServer {
 public:
  ~TControlServer() { Stop(); }

  bool Running() const { return FPipe != INVALID_HANDLE_VALUE; }

  bool Start() {
    if (Running()) return true;
    std::string error;
    FPath = ControlSocketPath(error);
    if (FPath.empty()) return ControlNote("control disabled: " + error);
    TOwnerOnly security;
    if (security.Attributes() == nullptr)
      return ControlNote("control pipe " + FPath + ": " + SystemMessage(GetLastError()));
    const HANDLE pipe = CreateNamedPipeW(
        Wide(FPath).c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        kBufferSize, kBufferSize, 0, security.Attributes());
    if (pipe == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY)
        return ControlNote("control pipe " + FPath + " is served by another process");
      return ControlNote("control pipe " + FPath + ": " + SystemMessage(code));
    }
    FStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    FIo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The thread holds the library while it runs and lets go as it ends, so that a
    // FreeLibrary() while it serves cannot unload the code under it.
    HMODULE self = nullptr;
    const bool held = GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                         reinterpret_cast<LPCWSTR>(&ThreadMain), &self) != 0;
    FPipe = pipe;
    FModule = self;
    if (FStop != nullptr && FIo != nullptr && held)
      FThread = CreateThread(nullptr, 0, &ThreadMain, this, 0, nullptr);
    if (FThread == nullptr) {
      const DWORD code = GetLastError();
      if (held) FreeLibrary(self);
      Release();
      return ControlNote("control pipe " + FPath + ": " + SystemMessage(code));
    }
    return true;
  }

  // At process exit the system has already ended the thread, so the wait returns at once.
  void Stop() {
    if (!Running()) return;
    SetEvent(FStop);
    WaitForSingleObject(FThread, INFINITE);
    Release();
  }

 private:
  void Release() {
    for (HANDLE* handle : {&FThread, &FStop, &FIo})
      if (*handle != nullptr) {
        CloseHandle(*handle);
        *handle = nullptr;
      }
    CloseHandle(FPipe);  // the last handle: the name is gone with it
    FPipe = INVALID_HANDLE_VALUE;
  }

  static DWORD WINAPI ThreadMain(void* self) {
    auto* server = static_cast<TControlServer*>(self);
    server->Run();
    FreeLibraryAndExitThread(server->FModule, 0);
  }

  // Waits for an overlapped call to finish, for the stop event or for the time limit
  // (then the call is cancelled). False unless it finished well.
  bool Finish(BOOL started, OVERLAPPED& io, DWORD limitMs, DWORD& done) {
    done = 0;
    if (!started && GetLastError() != ERROR_IO_PENDING) return false;
    const HANDLE events[2] = {FIo, FStop};
    if (WaitForMultipleObjects(2, events, FALSE, limitMs) != WAIT_OBJECT_0) CancelIo(FPipe);
    return GetOverlappedResult(FPipe, &io, &done, TRUE) != 0;
  }

  bool Read(char* buffer, DWORD size, DWORD& done) {
    OVERLAPPED io{};
    io.hEvent = FIo;
    ResetEvent(FIo);
    return Finish(ReadFile(FPipe, buffer, size, nullptr, &io), io, kClientLimitMs, done);
  }

  void Run() {
    while (WaitForSingleObject(FStop, 0) != WAIT_OBJECT_0) {
      OVERLAPPED io{};
      io.hEvent = FIo;
      ResetEvent(FIo);
      DWORD unused = 0;
      const BOOL started = ConnectNamedPipe(FPipe, &io);
      // A client that came between two listens is connected already.
      const bool connected = (!started && GetLastError() == ERROR_PIPE_CONNECTED) ||
                             Finish(started, io, INFINITE, unused);
      if (connected)
        Serve();
      else if (GetLastError() != ERROR_NO_DATA)  // not a client that left at once
        WaitForSingleObject(FStop, 100);         // no busy loop on a lasting fault
      DisconnectNamedPipe(FPipe);
    }
  }

  void Serve() {
    std::string request;
    char chunk[kBufferSize];
    DWORD n = 0;
    while (request.size() < kMaxRequest && request.find('\n') == std::string::npos &&
           Read(chunk, sizeof chunk, n) && n > 0)
      request.append(chunk, n);
    const std::string answer = AnswerControlRequest(request);
    OVERLAPPED io{};
    io.hEvent = FIo;
    ResetEvent(FIo);
    DWORD sent = 0;
    const BOOL started =
        WriteFile(FPipe, answer.data(), static_cast<DWORD>(answer.size()), nullptr, &io);
    if (!Finish(started, io, kClientLimitMs, sent)) return;
    // Disconnecting drops what the client has not read yet: wait for it to close its end.
    for (std::size_t extra = 0; extra < kMaxRequest && Read(chunk, sizeof chunk, n);)
      extra += n + 1;
  }

  std::string FPath;
  HANDLE FPipe = INVALID_HANDLE_VALUE;
  HANDLE FStop = nullptr;  // manual-reset: set once, by Stop
  HANDLE FIo = nullptr;    // the overlapped call in progress
  HANDLE FThread = nullptr;
  HMODULE FModule = nullptr;
};

// Destroyed when the library leaves the process: stops the thread and frees the name.
TControlServer gServer;

}  // namespace

bool StartControlListener() {
  return gServer.Start();
}

void StopControlListener() {
  gServer.Stop();
}

bool ControlListenerRunning() {
  return gServer.Running();
}

}  // namespace zsim
