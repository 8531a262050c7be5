/*
 * Supplies the Windows texts about the driver search and stopping, and checks whether an output
 * path can be appended to. The check reads the path's attributes first: a folder is refused, a
 * missing name is judged by its folder, and the rest is tried by opening it. Paths are widened
 * from UTF-8 for the system calls, and system errors come back as UTF-8 reasons.
 */
#include <windows.h>

#include "CaptureSystem.h"
#include "platform/NativePath.h"

namespace {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  // The first call only measures. With the length passed explicitly, the size counts no
  // terminating null.
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// The system's own words for an error, without the final full stop.
std::string Reason(DWORD error) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores the address of its own buffer in `text`, hence the cast
  // and the LocalFree below. IGNORE_INSERTS is needed because no arguments are passed for
  // placeholders.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);  // NOLINT
  std::string reason;
  if (length > 0 && text != nullptr) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                           nullptr, nullptr);
    reason.resize(static_cast<std::size_t>(size));
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), reason.data(), size, nullptr,
                          nullptr);
  }
  if (text != nullptr) ::LocalFree(text);
  // "Access is denied.\r\n" becomes "Access is denied"; if nothing is left, the number is given
  // instead, as in "error 5".
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return reason.empty() ? "error " + std::to_string(error) : reason;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) {
    // "C:run.txt" gives "C:", the current folder on that drive; a bare "run.txt" gives ".".
    return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  }
  // "C:\name" and "\name": the root keeps its separator.
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

}  // namespace

const char* DriverLookupText() {
  return "looked beside the program first, then in the system folder";
}

const char* StopHelpText() {
  return "  Ctrl+C, Ctrl+Break and closing the console stop the session cleanly (the\n"
         "  device's output is stopped and the device closed); a second one ends the\n"
         "  program at once. A moved or removed capture file is noticed within a second of\n"
         "  the next lines, which go to a new file under its name.\n";
}

bool CanAppendTo(const std::string& path, std::string& reason) {
  const std::wstring wide = Wide(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  // Read before another system call can replace the error; ERROR_SUCCESS here means the path
  // exists.
  const DWORD missing = attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_SUCCESS;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    reason = "it is a folder";
    return false;
  }
  // Other errors, such as denied access, go on to the open below, whose own error becomes the
  // reason.
  if (missing == ERROR_FILE_NOT_FOUND || missing == ERROR_PATH_NOT_FOUND) {
    const std::string folder = FolderOf(path);
    const DWORD folderAttributes = ::GetFileAttributesW(Wide(folder).c_str());
    if (folderAttributes == INVALID_FILE_ATTRIBUTES) {
      reason = "folder " + platform::NativePath(folder) + ": " + Reason(::GetLastError());
      return false;
    }
    if ((folderAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      reason = platform::NativePath(folder) + " is not a folder";
      return false;
    }
    // A folder's right to create files shows only in trying; the first record finds
    // out, and a file that cannot be opened ends the capture there.
    return true;
  }
  // Opened as the capture file opens it, so that a file another program holds
  // without sharing shows now.
  const HANDLE file = ::CreateFileW(wide.c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    reason = Reason(::GetLastError());
    return false;
  }
  // Devices and pipes can be opened too, so the handle's type decides, asked while it is still
  // open.
  const bool disk = ::GetFileType(file) == FILE_TYPE_DISK;
  ::CloseHandle(file);
  if (!disk) {
    reason = "it is not a regular file";
    return false;
  }
  return true;
}
