// An INI-style settings file with the semantics of the classic profile calls:
// section and key names match without regard to ASCII letter case, the first
// of repeated sections or keys wins, and every write is one key, done on disk
// at once, leaving every other byte of the file as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace profile {
class TProfileIndex;
enum class TDiskResult;
}  // namespace profile

class TProfileFile {
 public:
  // Opening touches nothing on disk: the file is read at the first read.
  explicit TProfileFile(std::string fileName);
  ~TProfileFile();
  TProfileFile(const TProfileFile&) = delete;
  TProfileFile& operator=(const TProfileFile&) = delete;

  const std::string& FileName() const { return FFileName; }

  // How the first read found the file. Unreadable: not read whole (larger than
  // any settings file, a folder, a FIFO, a read error); it reads as empty and is
  // never written, so its text cannot be lost.
  enum class TState { Missing, Read, Unreadable };
  TState State() const;

  // Reads never create the file; a missing or unreadable file reads as empty.
  // Values come back with surrounding blanks and one pair of quotes removed.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const;
  // Decimal with optional sign, or hexadecimal after "$", "0x" or "0X"; any other
  // text (empty, words, trailing junk, out of range) gives the default.
  std::int32_t ReadInteger(std::string_view section, std::string_view key,
                           std::int32_t defaultValue) const;
  bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
  // The file has a section of this name, keys or not.
  bool HasSection(std::string_view section) const;

  // Writes one key to disk now: false, with the file untouched, when the file is
  // read-only or cannot be read whole, a new file's folder cannot be written, the
  // text would pass the process's file-size limit, or a name or value holds a
  // line break or NUL byte. A link is followed and its target written. The file
  // is replaced by a synced temporary file beside it, unless that would part it
  // from another name, its owner or a folder we may not create in: then it is
  // rewritten in place, growing first, so a full disk fails before any old byte
  // changes.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);
  bool WriteBool(std::string_view section, std::string_view key, bool value);

  // Whether the last write failed because another program holds the file open
  // without sharing it, so that it could be neither replaced nor rewritten (only
  // on Windows). The file is as it was.
  bool InUse() const { return FInUse; }

 private:
  const profile::TProfileIndex& Index() const;
  bool Finish(profile::TDiskResult result);  // true for Done; notes InUse

  std::string FFileName;
  mutable std::unique_ptr<profile::TProfileIndex> FIndex;  // parsed once, dropped by a write
  mutable TState FState = TState::Missing;
  bool FInUse = false;
};
