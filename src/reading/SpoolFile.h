// The session's spool: a file of the program's own in which the live view's records
// wait to be read back, private to the user, written by one thread. It is removed
// when it is destroyed; one left behind by a program that ended without destroying
// it is known as such (no running program holds it) and removed at the next start.
// What the system calls it differs per system (SpoolFile_unix.cpp, SpoolFile_win.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace reading {

class TSpoolFile {
 public:
  // The folder the spools go to: in the user's cache, never in a folder kept in memory
  // (the spool would then cost what it is there to save). UTF-8; empty when unknown.
  static std::string Folder();
  // A new spool in `folder`, which is made (private to the user) when missing. Null,
  // with a readable reason, when it cannot be made.
  static std::unique_ptr<TSpoolFile> Create(const std::string& folder, std::string* error);
  // Removes the spools in `folder` that no running program holds; how many it removed.
  static int RemoveLeftovers(const std::string& folder);

  ~TSpoolFile();  // closes and removes it
  TSpoolFile(const TSpoolFile&) = delete;
  TSpoolFile& operator=(const TSpoolFile&) = delete;

  const std::string& Path() const { return FPath; }  // UTF-8
  std::uint64_t Size() const { return FSize; }
  // Appends the bytes whole, or nothing: a short write is cut off again. False with
  // the reason (a full disk, a quota).
  bool Append(const char* data, std::size_t n, std::string* error);
  // Gives the disk back for the bytes before `end`; the size and every offset stay,
  // and those bytes read as zeros. False when the system cannot.
  bool ReleaseHead(std::uint64_t end, std::string* error);

 private:
  TSpoolFile(std::intptr_t handle, std::string path) : FHandle(handle), FPath(std::move(path)) {}
  std::intptr_t FHandle;
  std::string FPath;
  std::uint64_t FSize = 0;
};

}  // namespace reading
