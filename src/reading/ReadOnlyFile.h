// A file opened for reading only, shared with whoever writes, renames or deletes
// it meanwhile, and read at given offsets, so that several threads can read one
// handle at once. What the system calls it differs per system (ReadOnlyFile_unix.cpp,
// ReadOnlyFile_win.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace reading {

enum class TOpenFailure { None, Missing, NoRight, Folder, NotRegular, Busy, Other };

// Which file a name stands for: a new file under the old name has another one.
struct TFileId {
  std::uint64_t Volume = 0;
  std::uint64_t Index = 0;
  bool operator==(const TFileId&) const = default;
};

class TReadOnlyFile {
 public:
  // The path is UTF-8. Null, with the reason, when it cannot be opened or is no
  // regular file.
  static std::unique_ptr<TReadOnlyFile> Open(const std::string& path, TOpenFailure* failure);
  ~TReadOnlyFile();
  TReadOnlyFile(const TReadOnlyFile&) = delete;
  TReadOnlyFile& operator=(const TReadOnlyFile&) = delete;

  // Reads up to n bytes at offset, fewer only at the end of the file; -1 on an error.
  std::int64_t ReadAt(std::uint64_t offset, char* to, std::size_t n) const;
  // The size now; -1 on an error.
  std::int64_t Size() const;
  TFileId Id() const { return FId; }

 private:
  explicit TReadOnlyFile(std::intptr_t handle, TFileId id) : FHandle(handle), FId(id) {}
  std::intptr_t FHandle;
  TFileId FId;
};

// The file the path names now; false when it names none.
bool FileIdOfPath(const std::string& path, TFileId* id);

}  // namespace reading
