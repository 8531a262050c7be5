#include "SimWin.h"
// needs windows.h first
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "SimCtlTransport.h"

namespace zsim {

std::vector<std::string> CommandArguments(int, char**) {
  // argv holds the ANSI code page; the wide command line holds what was typed.
  std::vector<std::string> args;
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) args.push_back(Utf8(wide[i]));
    LocalFree(wide);
  }
  // Answers may hold any byte: no CR added before LF.
  _setmode(_fileno(stdout), _O_BINARY);
  return args;
}

bool Exchange(const std::string& path, const std::string& request, std::string& answer,
              std::string& error) {
  const std::wstring name = Wide(path);
  const ULONGLONG deadline = GetTickCount64() + 5000;
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (;;) {
    // Identification only: a program that took the name cannot act as this user.
    pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) break;
    const DWORD code = GetLastError();
    // The listener serves one client at a time: wait for the turn.
    if (code != ERROR_PIPE_BUSY || GetTickCount64() >= deadline) {
      error = SystemMessage(code);
      return false;
    }
    WaitNamedPipeW(name.c_str(), 500);
  }
  // The answer comes as one message: its end is the answer's end.
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
  DWORD written = 0;
  WriteFile(pipe, request.data(), static_cast<DWORD>(request.size()), &written, nullptr);
  char chunk[4096];
  for (;;) {
    DWORD n = 0;
    const BOOL whole = ReadFile(pipe, chunk, sizeof chunk, &n, nullptr);
    answer.append(chunk, n);
    if (whole || GetLastError() != ERROR_MORE_DATA) break;
  }
  CloseHandle(pipe);
  return true;
}

}  // namespace zsim
