// The control channel on Windows is a local named pipe: one name per user and logon
// session, so that two users, or one user's two sessions, never meet.
#include "SimControlPath.h"
#include "SimWin.h"

namespace zsim {

namespace {

constexpr const wchar_t* kPipePrefix = L"\\\\.\\pipe\\";

bool NamesPipe(const std::wstring& name) {
  const std::wstring prefix = kPipePrefix;
  return name.size() > prefix.size() &&
         CompareStringOrdinal(name.data(), static_cast<int>(prefix.size()), prefix.data(),
                              static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

std::string ControlSocketPath(std::string& error) {
  // Read through the wide call: the C library's narrow copy misses changes made with
  // SetEnvironmentVariableW and holds the ANSI code page.
  wchar_t value[1024];
  const DWORD n = GetEnvironmentVariableW(L"ZEPHYRION_SIM_SOCKET", value, 1024);
  if (n >= 1024) {
    error = "ZEPHYRION_SIM_SOCKET is too long for a pipe name";
    return {};
  }
  if (n > 0) {
    std::wstring name(value, n);
    if (!NamesPipe(name)) {
      // A file path (as tests on Linux give) becomes a pipe name: a pipe's name may hold
      // anything but a backslash.
      for (wchar_t& c : name)
        if (c == L'\\') c = L'/';
      name = kPipePrefix + (L"zephyrion-sim-" + name);
    }
    return Utf8(name);
  }
  const std::wstring sid = CurrentUserSid();
  DWORD session = 0;
  if (sid.empty() || !ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
    error = "who the user is: " + SystemMessage(GetLastError());
    return {};
  }
  return Utf8(kPipePrefix + (L"zephyrion-sim-" + sid + L"-" + std::to_wstring(session)));
}

}  // namespace zsim
