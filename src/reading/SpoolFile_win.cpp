/*
 * Implements the spool on Windows as a sparse file that the system deletes when its last handle
 * closes. Create makes the folder and the file and hands the open handle to the object, whose
 * destructor only has to close it. RemoveLeftovers tells a live spool from an abandoned one by
 * asking for a handle with no sharing, which fails while another is open. Append writes at offsets
 * counted from FSize, and ReleaseHead zeroes the front without moving anything. Paths are UTF-8
 * outside and wide towards the system.
 */
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/NativePath.h"
#include "platform/WideNames.h"
#include "reading/SpoolFile.h"

namespace reading {

namespace {

constexpr const wchar_t* kPattern = L"session-*.spool";

// Reverses the cast made in Create; FHandle is kept as an integer, so the shared header needs no
// Windows type.
HANDLE Handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

std::string Reason(DWORD error) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence the
  // cast and the LocalFree after the copy.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  LocalFree(text);
  // System messages end in a line break, which would split the sentence the reason is put into.
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' '))
    wide.pop_back();
  if (wide.empty()) return "system error " + std::to_string(error);
  return platform::Utf8(wide);
}

std::wstring Environment(const wchar_t* name) {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(name, buffer, MAX_PATH);
  // When the buffer is too small the call returns the size needed, so a value of MAX_PATH or more
  // means nothing usable was written. Such a variable counts as unset, and Folder falls back to
  // the temporary folder.
  return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

}  // namespace

std::string TSpoolFile::Folder() {
  // The user's local (not roaming) application data: a spool has no business on a
  // server's profile share.
  std::wstring base = Environment(L"LOCALAPPDATA");
  if (base.empty()) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    // Here too a result above the buffer's size means the path did not fit; the empty folder then
    // makes Create fail with a reason.
    if (n == 0 || n > MAX_PATH) return {};
    base.assign(temp, n);
  }
  while (!base.empty() && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
  return platform::Utf8(base + L"\\zephyrion-debugger\\sessions");
}

std::unique_ptr<TSpoolFile> TSpoolFile::Create(const std::string& folder, std::string* error) {
  const std::wstring wide = platform::Wide(folder);
  if (wide.empty()) {
    *error = "no folder for it";
    return nullptr;
  }
  // The search starts at 3 to step over a drive root such as "C:\". For "C:\Users\me" it makes
  // "C:\Users" and then the whole path; levels that exist are accepted.
  for (std::size_t slash = wide.find(L'\\', 3);; slash = wide.find(L'\\', slash + 1)) {
    const std::wstring part = wide.substr(0, slash);
    if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      *error = platform::Utf8(part) + ": " + Reason(GetLastError());
      return nullptr;
    }
    if (slash == std::wstring::npos) break;
  }
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring path = wide + L"\\session-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(serial++) + L".spool";
    // Removed by the system when its last handle closes, however the program ends;
    // readers must share deleting.
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    // CREATE_NEW refuses an existing name, so the next serial is tried; other errors end the
    // attempts at once.
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
    if (file == INVALID_HANDLE_VALUE) {
      *error = platform::NativePath(platform::Utf8(path)) + ": " + Reason(GetLastError());
      return nullptr;
    }
    // Sparse, so that the head can be given back; a volume that has no sparse files
    // keeps the head, which ReleaseHead then says.
    DWORD returned = 0;
    // `returned` has to be given because no OVERLAPPED is passed, though its value is not used.
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    return std::unique_ptr<TSpoolFile>(
        new TSpoolFile(reinterpret_cast<std::intptr_t>(file), platform::Utf8(path)));
  }
  *error = platform::NativePath(folder) + ": no free name";
  return nullptr;
}

int TSpoolFile::RemoveLeftovers(const std::string& folder) {
  const std::wstring wide = platform::Wide(folder);
  if (wide.empty()) return 0;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((wide + L"\\" + kPattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int removed = 0;
  do {
    // In a do-while loop `continue` goes to the condition, so the search still moves on to the
    // next entry.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    const std::wstring path = wide + L"\\" + found.cFileName;
    // Opened with no sharing at all only when no one holds it.
    const HANDLE file = CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;
    // Closing is what deletes the file, because it was opened with DELETE_ON_CLOSE.
    // OPEN_REPARSE_POINT makes that apply to a link itself and not to its target.
    CloseHandle(file);
    ++removed;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return removed;
}

// Closing deletes the file once no reader has it open, so TSessionLog closes its document first.
TSpoolFile::~TSpoolFile() {
  CloseHandle(Handle(FHandle));
}

bool TSpoolFile::Append(const char* data, std::size_t n, std::string* error) {
  std::size_t done = 0;
  while (done < n) {
    OVERLAPPED at{};
    const std::uint64_t offset = FSize + done;
    // The 64-bit offset is split in two halves: 5 GB is 0x140000000, so OffsetHigh is 1 and Offset
    // is 0x40000000.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // WriteFile takes a 32-bit count, so larger data goes in pieces of at most 1 GB.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
    DWORD wrote = 0;
    if (WriteFile(Handle(FHandle), data + done, piece, &wrote, &at) && wrote > 0) {
      done += wrote;
      continue;
    }
    // Read before the calls below, which can set an error of their own.
    const DWORD why = GetLastError() != 0 ? GetLastError() : ERROR_DISK_FULL;
    LARGE_INTEGER size{};
    size.QuadPart = static_cast<LONGLONG>(FSize);
    // SetEndOfFile cuts at the file pointer, so the pointer is first moved back to the old size.
    if (!SetFilePointerEx(Handle(FHandle), size, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(Handle(FHandle)))
      FSize += done;  // cannot be cut off: what did reach it stays
    *error = Reason(why);
    return false;
  }
  FSize += n;
  return true;
}

bool TSpoolFile::ReleaseHead(std::uint64_t end, std::string* error) {
  FILE_ZERO_DATA_INFORMATION range{};
  range.FileOffset.QuadPart = 0;
  // The end is exclusive: bytes 0 to end - 1 are zeroed, and the byte at `end`, where the kept
  // part begins, is untouched. On a sparse file the range's disk space is given back while the
  // length stays.
  range.BeyondFinalZero.QuadPart = static_cast<LONGLONG>(end);
  DWORD returned = 0;
  if (DeviceIoControl(Handle(FHandle), FSCTL_SET_ZERO_DATA, &range, sizeof range, nullptr, 0,
                      &returned, nullptr))
    return true;
  *error = Reason(GetLastError());
  return false;
}

}  // namespace reading
