#include <cerrno>
#include <cstring>

#include "capture/CaptureErrors_win.h"
#include "capture/CaptureFile.h"
#include "settings/WidePath_win.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Cuts a torn record off again, unless someone else wrote after it. A second
// handle does it, since the one that appends may only add to the end.
bool CutTornRecord(const std::wstring& path, LONGLONG start, LONGLONG written) {
  const HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_DATA | FILE_READ_ATTRIBUTES, kShareAll,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  LARGE_INTEGER at{};
  at.QuadPart = start;
  const bool cut = GetFileSizeEx(file, &size) && size.QuadPart == start + written &&
                   SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  CloseHandle(file);
  return cut;
}

}  // namespace

TCaptureResult OpenCaptureForAppend(const std::string& path, TOpenedCapture& opened,
                                    bool create) {
  if (path.empty()) return {TCaptureStatus::OpenFailed, ENOENT};
  const std::wstring wide = platform::Wide(path);
  if (wide.empty()) return {TCaptureStatus::OpenFailed, EINVAL};
  // Only a disk file (or a name not yet taken) is a capture file. A device name
  // (CON, NUL, COM1, \\.\pipe\...) is refused before the open, since opening a
  // device can act on it; what the open gives is checked again after it.
  if (settings::IsDeviceName(wide)) return {TCaptureStatus::OpenFailed, EINVAL};
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {TCaptureStatus::OpenFailed, EISDIR};
  }
  // Said by the open too, except to a superuser under Wine.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return {TCaptureStatus::OpenFailed, EACCES};
  }
  // Appending only, and shared for reading, writing and deleting, so that another
  // program can follow the file (or rotate it away) while records arrive. Links
  // are followed: the user picks this path in a file dialog.
  const HANDLE file =
      CreateFileW(wide.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                  nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return {TCaptureStatus::OpenFailed, CaptureErrnoOf(GetLastError())};
  }
  LARGE_INTEGER size{};
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size) ||
      !GetFileInformationByHandle(file, &info)) {
    CloseHandle(file);
    return {TCaptureStatus::OpenFailed, EINVAL};
  }
  opened.Handle = reinterpret_cast<std::intptr_t>(file);  // NOLINT
  opened.Size = static_cast<std::uint64_t>(size.QuadPart);
  opened.Id[0] = info.dwVolumeSerialNumber;
  opened.Id[1] = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return {};
}

std::tm CaptureLocalTime(std::time_t when) {
  std::tm local{};
  if (::localtime_s(&local, &when) != 0) local = std::tm{};
  return local;
}

int CaptureFolderError(const std::string& path) {
  std::wstring folder = platform::Wide(path);
  const std::wstring::size_type slash = folder.find_last_of(L"\\/");
  folder = slash == std::wstring::npos ? std::wstring(L".") : folder.substr(0, slash + 1);
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ENOENT;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
}

TWallTime CaptureWallTime() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // 100 ns units since 1601; the Unix epoch is 11644473600 s later.
  const std::uint64_t ticks = static_cast<std::uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
  const std::uint64_t ms = ticks / 10000 - 11644473600000ULL;
  return {static_cast<std::time_t>(ms / 1000), static_cast<int>(ms % 1000)};
}

std::size_t WriteCaptureBytes(std::intptr_t handle, const char* data, std::size_t size,
                              int& error) {
  DWORD written = 0;
  if (!WriteFile(reinterpret_cast<HANDLE>(handle), data, static_cast<DWORD>(size),
                 &written,  // NOLINT
                 nullptr)) {
    error = CaptureErrnoOf(GetLastError());
  } else if (written != size) {
    error = ENOSPC;  // a short write to a disk file: the disk is full
  }
  return written;
}

void CloseCapture(std::intptr_t handle) {
  CloseHandle(reinterpret_cast<HANDLE>(handle));  // NOLINT
}

TCaptureResult AppendCaptureRecord(const std::string& path, const char* line, std::size_t length,
                                   bool* torn, TStampForm form) {
  TOpenedCapture opened;
  if (const TCaptureResult open = OpenCaptureForAppend(path, opened); !open) return open;
  const HANDLE file = reinterpret_cast<HANDLE>(opened.Handle);  // NOLINT
  const std::wstring wide = platform::Wide(path);
  LARGE_INTEGER end{};
  (void)SetFilePointerEx(file, end, nullptr, FILE_END);

  SYSTEMTIME now{};
  GetLocalTime(&now);
  std::tm local{};
  local.tm_mday = now.wDay;
  local.tm_mon = now.wMonth - 1;
  local.tm_year = now.wYear - 1900;
  local.tm_hour = now.wHour;
  local.tm_min = now.wMinute;
  local.tm_sec = now.wSecond;

  const std::size_t bytes = CaptureLineBytes(line, length);
  // A record after a torn one starts on a line of its own.
  const bool afterTorn = torn != nullptr && *torn;
  // The whole record in one WriteFile: appended data lands at the end in one
  // piece, so another writer's record never lands inside this one.
  std::string record;
  record.reserve(2 + 24 + bytes + 2);
  if (afterTorn) record += "\r\n";
  record += FormatCaptureTimestamp(local, form, now.wMilliseconds);
  record.append(line == nullptr ? "" : line, bytes);
  record += "\r\n";

  int error = 0;
  const std::size_t written = WriteCaptureBytes(opened.Handle, record.data(), record.size(), error);
  const bool whole = written == record.size();
  if (whole) {
    if (torn != nullptr) *torn = false;
  }
  const bool closed = CloseHandle(file) != 0;
  std::size_t left = written;
  if (!whole && written > 0) {
    const bool cut =
        CutTornRecord(wide, static_cast<LONGLONG>(opened.Size), static_cast<LONGLONG>(written));
    if (cut) left = 0;
    if (torn != nullptr) *torn = afterTorn || !cut;
  }
  if (!closed && whole) return {TCaptureStatus::WriteFailed, EIO, left, true};
  if (!whole) return {TCaptureStatus::WriteFailed, error, left, false};
  return {TCaptureStatus::Written, 0, left, true};
}
