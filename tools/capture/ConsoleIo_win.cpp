// windows.h first: the other Windows headers build on it.
// clang-format off
#include <windows.h>
// clang-format on
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdio>

#include "ConsoleIo.h"

namespace {

HANDLE Handle(TStdStream stream) {
  return ::GetStdHandle(stream == TStdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

// Whether standard error's console draws the progress line's control sequences.
bool gErrConsoleSequences = false;

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string bytes(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), size, nullptr, nullptr);
  bytes.resize(static_cast<std::size_t>(size - 1));
  return bytes;
}

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:  // the pipe is being closed
    case ERROR_PIPE_NOT_CONNECTED:
      return EPIPE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    default:
      return EIO;
  }
}

}  // namespace

void PrepareStdStreams() {
  // The C runtime's streams would turn LF into CR LF; our own writes go past them, but
  // anything else that writes through stdout gets the same bytes.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  const HANDLE err = Handle(TStdStream::Err);
  DWORD mode = 0;
  if (err != nullptr && err != INVALID_HANDLE_VALUE && ::GetConsoleMode(err, &mode)) {
    gErrConsoleSequences = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
                           ::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

int WriteAll(TStdStream stream, const char* data, std::size_t size) {
  const HANDLE handle = Handle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return EBADF;
  std::size_t done = 0;
  while (done < size) {
    const DWORD chunk = static_cast<DWORD>(size - done < (1u << 30) ? size - done : (1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, data + done, chunk, &written, nullptr)) {
      return ErrnoOf(::GetLastError());
    }
    if (written == 0) return EIO;
    done += written;
  }
  return 0;
}

void WriteText(TStdStream stream, const std::string& text) {
  const HANDLE handle = Handle(stream);
  if (!IsConsole(handle)) {
    WriteAll(stream, text.data(), text.size());
    return;
  }
  // A console shows characters: bytes would be read in its own code page.
  const std::wstring wide = Wide(text);
  std::size_t done = 0;
  while (done < wide.size()) {
    DWORD written = 0;
    if (!::WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(wide.size() - done),
                         &written, nullptr) ||
        written == 0) {
      return;
    }
    done += written;
  }
}

bool IsTerminal(TStdStream stream) {
  if (!IsConsole(Handle(stream))) return false;
  return stream == TStdStream::Out || gErrConsoleSequences;
}

std::vector<std::string> ProgramArguments(int, char**) {
  // main's argv holds the ANSI code page's bytes, which lose any name outside it.
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(Utf8(wide[i]));
  ::LocalFree(static_cast<HLOCAL>(wide));
  return args;
}
