#include "SimWin.h"
// needs windows.h first
#include <stdlib.h>

#include <cwchar>

#include "SimTestSystem.h"

namespace simtest {
namespace {

using zsim::SystemMessage;
using zsim::Utf8;
using zsim::Wide;

std::wstring BackSlashes(const std::string& path) {
  std::wstring wide = Wide(path);
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  return wide;
}

std::string ModuleFile(HMODULE module) {
  std::wstring file(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, file.data(), static_cast<DWORD>(file.size()));
    if (n == 0) return {};
    if (n < file.size()) {
      file.resize(n);
      return Utf8(file);
    }
    file.resize(file.size() * 2);
  }
}

// One argument as CommandLineToArgvW and the C runtime will split it back out.
std::wstring CommandWord(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  for (auto it = arg.begin();; ++it) {
    std::size_t slashes = 0;
    for (; it != arg.end() && *it == L'\\'; ++it) ++slashes;
    if (it == arg.end()) {
      quoted.append(slashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      quoted.append(slashes * 2 + 1, L'\\');
    } else {
      quoted.append(slashes, L'\\');
    }
    quoted.push_back(*it);
  }
  return quoted + L"\"";
}

bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// This process's environment block with the changes applied; names are matched
// without regard to case, as Windows does.
std::wstring ChildEnvironment(const std::vector<TEnvChange>& env) {
  std::wstring block;
  if (wchar_t* own = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = own; *entry != L'\0'; entry += wcslen(entry) + 1) {
      const std::wstring text = entry;
      // Entries such as "=C:=C:\..." start with '=': their name runs to the second one.
      const std::wstring name = text.substr(0, text.find(L'=', 1));
      bool changed = false;
      for (const TEnvChange& change : env) changed = changed || SameName(name, Wide(change.Name));
      if (!changed) block += text + L'\0';
    }
    FreeEnvironmentStringsW(own);
  }
  for (const TEnvChange& change : env)
    if (change.Value) block += Wide(change.Name) + L'=' + Wide(*change.Value) + L'\0';
  return block + L'\0';
}

}  // namespace

std::string LinkedDriverFile() {
  // The DLL the loader found for this program's import: loading any other copy of
  // ftd2xx.dll by its path would start a second, separate simulator.
  const HMODULE linked = GetModuleHandleW(L"ftd2xx.dll");
  return linked != nullptr ? ModuleFile(linked) : std::string();
}

void* OpenLibrary(const std::string& file, std::string& error) {
  const HMODULE library = LoadLibraryW(BackSlashes(file).c_str());
  if (library == nullptr) error = file + ": " + SystemMessage(GetLastError());
  return reinterpret_cast<void*>(library);
}

void* LibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) {
  FreeLibrary(static_cast<HMODULE>(library));
}

void SetEnvironment(const char* name, const char* value) {
  // The C library keeps a copy of its own: the library under test reads that one with
  // getenv, the control path the system's with GetEnvironmentVariableW.
  _putenv_s(name, value);
  SetEnvironmentVariableW(Wide(name).c_str(), *value != '\0' ? Wide(value).c_str() : nullptr);
}

void UnsetEnvironment(const char* name) {
  _putenv_s(name, "");
  SetEnvironmentVariableW(Wide(name).c_str(), nullptr);
}

TRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                const std::vector<TEnvChange>& env) {
  TRun result;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return result;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  const HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr);

  const std::wstring file = BackSlashes(program);
  std::wstring line = CommandWord(file);
  for (const std::string& arg : args) line += L' ' + CommandWord(Wide(arg));
  std::wstring block = ChildEnvironment(env);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process{};
  // Under Wine on a loaded machine a start now and then fails with "Internal error" and
  // nothing started; a start that nothing made is tried again, a few times.
  BOOL started = FALSE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) Sleep(50);
    started = CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &process);
    if (!started) error = GetLastError();
    if (!started && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                     error == ERROR_ACCESS_DENIED || error == ERROR_BAD_EXE_FORMAT))
      break;
  }
  // Only the child holds the write end now: its end is the pipe's end.
  CloseHandle(writeEnd);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (!started) {
    result.Out = SystemMessage(error);
    CloseHandle(readEnd);
    return result;
  }
  char chunk[4096];
  DWORD n = 0;
  while (ReadFile(readEnd, chunk, sizeof chunk, &n, nullptr) && n > 0) result.Out.append(chunk, n);
  CloseHandle(readEnd);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  if (GetExitCodeProcess(process.hProcess, &code)) result.Exit = static_cast<int>(code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

std::string OwnProgramFile() {
  return ModuleFile(nullptr);
}

std::string PrivateControlAddress(const char* tag) {
  return "\\\\.\\pipe\\zsim-test-" + std::to_string(GetCurrentProcessId()) + "-" + tag;
}

bool ControlAddressGone(const std::string& address) {
  const HANDLE pipe = CreateFileW(Wide(address).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (pipe != INVALID_HANDLE_VALUE) {
    CloseHandle(pipe);
    return false;
  }
  return GetLastError() == ERROR_FILE_NOT_FOUND;
}

TAddressHolder::TAddressHolder(const std::string& address) : FAddress(address) {
  // As the listener makes its pipe: the first instance, or none.
  const HANDLE pipe =
      CreateNamedPipeW(Wide(address).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                       PIPE_TYPE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096, 0, nullptr);
  if (pipe != INVALID_HANDLE_VALUE) FHandle = reinterpret_cast<std::intptr_t>(pipe);
}

TAddressHolder::~TAddressHolder() {
  if (Holds()) CloseHandle(reinterpret_cast<HANDLE>(FHandle));
}

}  // namespace simtest
