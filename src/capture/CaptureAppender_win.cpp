#include <windows.h>

#include "capture/CaptureAppender.h"
#include "settings/WidePath_win.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE AsHandle(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);  // NOLINT
}

bool FileIdOf(HANDLE file, std::uint64_t id[2]) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  id[0] = info.dwVolumeSerialNumber;
  id[1] = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return true;
}

}  // namespace

bool TCaptureAppender::NameLeadsHere() {
  // A file deleted while held keeps its name until the last handle goes: let go of
  // it, so that the name is free for the next file.
  FILE_STANDARD_INFO standard{};
  if (GetFileInformationByHandleEx(AsHandle(FHandle), FileStandardInfo, &standard,
                                   sizeof standard) &&
      standard.DeletePending) {
    return false;
  }
  const HANDLE named = CreateFileW(platform::Wide(FPath).c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  std::uint64_t id[2] = {0, 0};
  const bool same = FileIdOf(named, id) && id[0] == FFileId[0] && id[1] == FFileId[1];
  CloseHandle(named);
  return same;
}

bool TCaptureAppender::CutBackTo(std::size_t written, std::size_t keep) {
  // The handle that appends may only add to the end: a second one cuts.
  const HANDLE file =
      CreateFileW(platform::Wide(FPath).c_str(), FILE_WRITE_DATA | FILE_READ_ATTRIBUTES, kShareAll,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::uint64_t id[2] = {0, 0};
  LARGE_INTEGER size{};
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(FSize + keep);
  const bool cut = FileIdOf(file, id) && id[0] == FFileId[0] && id[1] == FFileId[1] &&
                   GetFileSizeEx(file, &size) &&
                   static_cast<std::uint64_t>(size.QuadPart) == FSize + written &&
                   SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  CloseHandle(file);
  return cut;
}
