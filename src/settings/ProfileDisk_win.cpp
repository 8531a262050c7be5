#include <algorithm>
#include <new>
#include <stdexcept>
#include <string_view>

#include "settings/FileAccess.h"
#include "settings/ProfileDisk.h"
#include "settings/WidePath_win.h"

namespace profile {

namespace {

// Far beyond any settings file; a larger file (a sparse one, say) is not read at all.
constexpr LONGLONG kMaxFileSize = LONGLONG{64} << 20;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

TDiskResult FromError(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? TDiskResult::InUse
                                                                           : TDiskResult::Failed;
}

bool WriteAll(HANDLE file, std::string_view bytes, ULONGLONG offset) {
  while (!bytes.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, &at) || written == 0) return false;
    bytes.remove_prefix(written);
    offset += written;
  }
  return true;
}

bool CutAt(HANDLE file, ULONGLONG length) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(length);
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

// The file that a link (a symbolic link or a junction on the way) leads to, as
// a plain path: the target is written, so the link stays a link.
bool ResolveLinks(const std::wstring& wide, std::string& target) {
  const HANDLE file = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::wstring path(MAX_PATH, L'\0');
  DWORD size = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
  if (size >= path.size()) {
    path.resize(size + 1);
    size = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
  }
  CloseHandle(file);
  if (size == 0 || size >= path.size()) return false;
  path.resize(size);
  // "\\?\C:\..." and "\\?\UNC\server\..." back to the names a user writes.
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    path = L"\\\\" + path.substr(8);
  } else if (path.rfind(L"\\\\?\\", 0) == 0 && path.size() > 6 && path[5] == L':') {
    path = path.substr(4);
  }
  target = platform::Utf8(path);
  return !target.empty();
}

std::string BaseNameOf(const std::string& path) {
  std::size_t at = path.size();
  while (at > 0 && !settings::IsSeparator(path[at - 1])) --at;
  return path.substr(at);
}

}  // namespace

TDiskResult ReadWholeFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  const std::wstring wide = platform::Wide(path);
  // A device name (CON, COM1, \\.\pipe\...) is refused before it is opened, since
  // opening one can act on it.
  if (wide.empty() || settings::IsDeviceName(wide)) return TDiskResult::Failed;
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? TDiskResult::Missing
                                                                          : FromError(error);
  }
  LARGE_INTEGER size{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size) ||
      size.QuadPart > kMaxFileSize) {
    CloseHandle(file);
    return TDiskResult::Failed;
  }
  TDiskResult result = TDiskResult::Done;
  try {
    // One allocation for the whole file, plus a spare byte to notice that it grew.
    bytes.resize(static_cast<std::size_t>(size.QuadPart) + 1);
    std::size_t used = 0;
    for (;;) {
      if (used == bytes.size()) {
        if (bytes.size() > static_cast<std::size_t>(kMaxFileSize)) throw std::length_error("");
        bytes.resize(bytes.size() * 2);
      }
      DWORD n = 0;
      if (!ReadFile(file, bytes.data() + used, static_cast<DWORD>(bytes.size() - used), &n,
                    nullptr)) {
        result = FromError(GetLastError());
        throw std::runtime_error("");
      }
      if (n == 0) break;
      used += n;
    }
    bytes.resize(used);
  } catch (const std::exception&) {
    CloseHandle(file);
    bytes.clear();
    bytes.shrink_to_fit();
    return result == TDiskResult::Done ? TDiskResult::Failed : result;
  }
  CloseHandle(file);
  return TDiskResult::Done;
}

TDiskResult PrepareWrite(const std::string& fileName, TWriteTarget& target) {
  target = TWriteTarget{};
  target.Path = fileName;
  std::wstring wide = platform::Wide(fileName);
  if (wide.empty() || settings::IsDeviceName(wide)) return TDiskResult::Failed;
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return FromError(error);
  } else {
    target.Exists = true;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // A dangling link is refused rather than guessed at.
      if (!ResolveLinks(wide, target.Path)) return TDiskResult::Failed;
      wide = platform::Wide(target.Path);
      attributes = GetFileAttributesW(wide.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) return TDiskResult::Failed;
    }
  }
  if (target.Exists) {
    const DWORD refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY;
    if ((attributes & refused) != 0) return TDiskResult::Failed;
    // Open for writing, so that the read-only attribute and the access list
    // answer; held open by someone else without sharing, it is reported as such.
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FromError(GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    const bool regular =
        GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (!regular) return TDiskResult::Failed;
    // Other names of the file (hard links) keep seeing the new text only when
    // it is rewritten in place. There is no owner to keep: a replacement takes
    // the old file's access list and attributes (ReplaceFileW).
    target.InPlace = info.nNumberOfLinks > 1;
    target.Mode = attributes;
  }
  const bool folderWritable = settings::IsWritablePath(settings::DirectoryOf(target.Path));
  if (!target.Exists && !folderWritable) return TDiskResult::Failed;
  target.InPlace = target.InPlace || (target.Exists && !folderWritable);
  return TDiskResult::Done;
}

// Windows has no per-process limit on a file's size (RLIMIT_FSIZE); a full disk
// is what stops a write, and the writes below fail before any old byte is lost.
bool FitsSizeLimit(std::size_t) {
  return true;
}

// A new file beside the old one, flushed, then put in its place by ReplaceFileW
// (which keeps the old file's attributes and access list) or, for a new file,
// MoveFileExW. A file held open by another program without sharing deletion
// cannot be replaced: it stays as it was, and the new file goes.
TDiskResult ReplaceAtomically(const TWriteTarget& target, const std::string& bytes) {
  static LONG counter = 0;
  // Asked first: a refused ReplaceFileW may leave a stray file of its own beside
  // the old one (Wine does).
  if (target.Exists && settings::IsFileInUse(target.Path)) return TDiskResult::InUse;
  const std::string folder = settings::DirectoryOf(target.Path);
  const std::string prefix = folder + (settings::IsSeparator(folder.back()) ? "" : "\\") + "." +
                             BaseNameOf(target.Path) + ".";
  const std::wstring path = platform::Wide(target.Path);
  std::wstring temp;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temp = platform::Wide(prefix + std::to_string(GetCurrentProcessId()) + "-" +
                          std::to_string(InterlockedIncrement(&counter)) + ".tmp");
    file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
      return TDiskResult::Failed;
    }
  }
  if (file == INVALID_HANDLE_VALUE) return TDiskResult::Failed;
  bool ok = WriteAll(file, bytes, 0) && FlushFileBuffers(file);
  ok = CloseHandle(file) && ok;
  TDiskResult result = ok ? TDiskResult::Done : TDiskResult::Failed;
  if (ok && target.Exists) {
    if (!ReplaceFileW(path.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                      nullptr)) {
      const DWORD error = GetLastError();
      // Held open: said as such. Otherwise (a file system without the call,
      // say) a plain move over it, which is atomic on the same volume too.
      if (settings::IsFileInUse(target.Path) || FromError(error) == TDiskResult::InUse) {
        result = TDiskResult::InUse;
      } else if (!MoveFileExW(temp.c_str(), path.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        result = FromError(GetLastError());
      }
    }
  } else if (ok && !MoveFileExW(temp.c_str(), path.c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    result = FromError(GetLastError());
  }
  if (result != TDiskResult::Done) DeleteFileW(temp.c_str());
  return result;
}

// The part past the old end is written and flushed first, and taken back if that
// fails (a full disk, a quota). Only then is the changed span overwritten, and a
// shorter text cut to length last.
TDiskResult OverwriteInPlace(const std::string& path, const std::string& before,
                             const std::string& after) {
  const std::wstring wide = platform::Wide(path);
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FromError(GetLastError());
  const std::size_t overlap = std::min(before.size(), after.size());
  const std::size_t same = static_cast<std::size_t>(
      std::mismatch(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(overlap),
                    after.begin())
          .first -
      before.begin());
  const ULONGLONG old = before.size();

  bool ok = true;
  if (after.size() > before.size()) {
    ok = WriteAll(file, std::string_view(after).substr(before.size()), old) &&
         FlushFileBuffers(file);
    if (!ok) (void)CutAt(file, old);  // the write that failed is reported
  }
  if (ok && same < overlap) {
    const std::string_view changed = std::string_view(after).substr(same, overlap - same);
    if (!WriteAll(file, changed, same)) {
      // Only an I/O error gets here; put back what we can.
      (void)WriteAll(file, std::string_view(before).substr(same, overlap - same), same);
      (void)CutAt(file, old);
      ok = false;
    }
  }
  if (ok && after.size() < before.size()) ok = CutAt(file, after.size());
  if (ok) ok = FlushFileBuffers(file);
  ok = CloseHandle(file) && ok;
  return ok ? TDiskResult::Done : TDiskResult::Failed;
}

}  // namespace profile
