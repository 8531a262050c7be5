/*
 * Talks to the channel's named pipe with Win32 calls. The constructor retries while the pipe is
 * busy and leaves the handle invalid if it never gets in, so Connected() must be true before Send
 * or Answer is used. Send hands everything over in one blocking write, while Answer peeks before
 * it reads, so that a quiet listener cannot hold it past its time.
 */
#include <windows.h>

#include <string>

#include "HandOverCaller.h"
#include "platform/HandOver.h"
#include "platform/WideNames.h"

struct TRawCaller::TState {
  HANDLE Pipe = INVALID_HANDLE_VALUE;
};

TRawCaller::TRawCaller(const std::string& name) : F(std::make_unique<TState>()) {
  const std::wstring pipe = platform::Wide(platform::HandOverAddress(name));
  if (pipe.empty()) return;
  for (int attempt = 0; attempt < 100; ++attempt) {
    F->Pipe = ::CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
    // Only a busy pipe is worth another try; success or a different error ends the loop at once.
    if (F->Pipe != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_PIPE_BUSY) return;
    ::WaitNamedPipeW(pipe.c_str(), 50);
  }
}

TRawCaller::~TRawCaller() {
  if (F->Pipe != INVALID_HANDLE_VALUE) ::CloseHandle(F->Pipe);
}

bool TRawCaller::Connected() const {
  return F->Pipe != INVALID_HANDLE_VALUE;
}

bool TRawCaller::Send(const QByteArray& bytes) {
  DWORD sent = 0;
  return ::WriteFile(F->Pipe, bytes.constData(), static_cast<DWORD>(bytes.size()), &sent,
                     nullptr) &&
         sent == static_cast<DWORD>(bytes.size());
}

QByteArray TRawCaller::Answer(int timeoutMs, bool* closed) {
  QByteArray answer;
  *closed = false;
  const ULONGLONG start = ::GetTickCount64();
  while (::GetTickCount64() - start < static_cast<ULONGLONG>(timeoutMs)) {
    DWORD available = 0;
    if (!::PeekNamedPipe(F->Pipe, nullptr, 0, nullptr, &available, nullptr)) {
      *closed = true;  // the listener let go of its end
      break;
    }
    if (available == 0) {
      ::Sleep(10);
      continue;
    }
    char chunk[256];
    DWORD n = 0;
    // Asking for no more than is already there keeps the read from blocking. With 600 bytes
    // waiting, three passes take 256, 256 and 88.
    if (!::ReadFile(F->Pipe, chunk, std::min<DWORD>(available, sizeof chunk), &n, nullptr)) {
      *closed = true;
      break;
    }
    answer.append(chunk, static_cast<qsizetype>(n));
  }
  return answer;
}

std::string UniqueChannelName(const char* what) {
  return std::string("zephyrion-test-") + what + "-" + std::to_string(::GetCurrentProcessId());
}
