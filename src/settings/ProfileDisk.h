// What the profile file does on disk, one implementation per system: read a file
// whole, replace it at once, rewrite it in place. The profile logic above it is
// the same everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace profile {

enum class TDiskResult {
  Done,
  Missing,  // reading only: there is no such file (or folder on the way to it)
  Failed,
  InUse,  // another program holds the file open without sharing it (Windows)
};

// Reads the whole file into bytes; anything but Done leaves bytes empty. Only a
// regular file up to a size far beyond any settings file is read: a folder, a
// FIFO, a device or a larger (sparse, say) file fails.
TDiskResult ReadWholeFile(const std::string& path, std::string& bytes);

// The file a write goes to, as PrepareWrite found it.
struct TWriteTarget {
  std::string Path;  // links followed to their target
  bool Exists = false;
  // Rewritten in place rather than replaced, since a replacement would part it
  // from another name, its owner or a folder we may not create in.
  bool InPlace = false;
  std::uint32_t Mode = 0;  // the system's own details of the file a replacement takes on
  std::int64_t Group = -1;
};

// Finds the file that the name stands for and whether it may be written: Failed
// for a read-only or non-regular file, a dangling link, or a new file in a folder
// that cannot be written.
TDiskResult PrepareWrite(const std::string& fileName, TWriteTarget& target);

// Whether the process may make a file this long.
bool FitsSizeLimit(std::size_t size);

// A new file beside the old one, synced, put in its place: a crash or a full disk
// leaves either the old text or the new, never half of one.
TDiskResult ReplaceAtomically(const TWriteTarget& target, const std::string& bytes);

// The file rewritten where it is; whatever can fail for want of room happens
// before the first old byte changes.
TDiskResult OverwriteInPlace(const std::string& path, const std::string& before,
                             const std::string& after);

}  // namespace profile
