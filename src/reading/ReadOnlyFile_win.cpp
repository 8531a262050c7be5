#include <windows.h>

#include <QByteArray>
#include <QtGlobal>

#include "platform/WideNames.h"
#include "reading/ReadOnlyFile.h"

namespace reading {

namespace {

// Qt's expressions compiled to machine code and run on the reader's threads left the
// process unable to end: its exit waited for ever (seen under Wine, every time). Qt's
// own interpreter has no such trouble. Qt reads the setting once, at the first
// expression it runs, so it is set before anything runs: when the program's objects are
// made, which includes this file wherever the reader is. A value set outside is kept.
[[maybe_unused]] const bool kInterpretedExpressions = [] {
  if (!qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT")) qputenv("QT_ENABLE_REGEXP_JIT", QByteArray("0"));
  return true;
}();

// Whoever writes the capture may go on appending, renaming and deleting it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE Handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

TOpenFailure FailureOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return TOpenFailure::Missing;
    case ERROR_ACCESS_DENIED:
      return TOpenFailure::NoRight;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return TOpenFailure::Busy;
    default:
      return TOpenFailure::Other;
  }
}

bool IdOfHandle(HANDLE file, TFileId* id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  id->Volume = info.dwVolumeSerialNumber;
  id->Index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace

std::unique_ptr<TReadOnlyFile> TReadOnlyFile::Open(const std::string& path, TOpenFailure* failure) {
  *failure = TOpenFailure::None;
  const std::wstring wide = platform::Wide(path);
  if (wide.empty()) {
    *failure = TOpenFailure::Missing;
    return nullptr;
  }
  // A folder cannot be opened as a file: the system would only call it access denied.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *failure = TOpenFailure::Folder;
    return nullptr;
  }
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *failure = FailureOf(GetLastError());
    return nullptr;
  }
  TFileId id;
  // Devices (CON, COM1, pipes) are no files to index.
  if (GetFileType(file) != FILE_TYPE_DISK || !IdOfHandle(file, &id)) {
    *failure = TOpenFailure::NotRegular;
    CloseHandle(file);
    return nullptr;
  }
  return std::unique_ptr<TReadOnlyFile>(
      new TReadOnlyFile(reinterpret_cast<std::intptr_t>(file), id));
}

TReadOnlyFile::~TReadOnlyFile() {
  CloseHandle(Handle(FHandle));
}

std::int64_t TReadOnlyFile::ReadAt(std::uint64_t offset, char* to, std::size_t n) const {
  std::size_t done = 0;
  while (done < n) {
    // Each read names its own offset, so threads sharing the handle do not meet.
    OVERLAPPED at{};
    const std::uint64_t where = offset + done;
    at.Offset = static_cast<DWORD>(where & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    const std::size_t left = n - done;
    const DWORD ask = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!ReadFile(Handle(FHandle), to + done, ask, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t TReadOnlyFile::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(Handle(FHandle), &size)) return -1;
  return size.QuadPart;
}

bool FileIdOfPath(const std::string& path, TFileId* id) {
  const std::wstring wide = platform::Wide(path);
  if (wide.empty()) return false;
  // No access asked for: only the file's identity is read.
  const HANDLE file = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // A file deleted while someone (we) still holds it keeps its name until the last
  // handle closes, unless the system deletes the POSIX way: it is gone all the same.
  FILE_STANDARD_INFO standard{};
  const bool deleted =
      GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) &&
      standard.DeletePending;
  const bool known = !deleted && IdOfHandle(file, id);
  CloseHandle(file);
  return known;
}

}  // namespace reading
