/*
 * Serves single keys of a settings file to the program and writes them back one at a time. Reads
 * go through Index(), which loads and parses the file on first need and keeps the result until a
 * write drops it. A write does not trust that index: it reads the file afresh, edits the text with
 * ApplyWrite and passes it to OverwriteInPlace or ReplaceAtomically, as PrepareWrite decided.
 */
#include "settings/ProfileFile.h"

#include <new>

#include "settings/ProfileDisk.h"
#include "settings/ProfileText.h"

TProfileFile::TProfileFile(std::string fileName) : FFileName(std::move(fileName)) {}

// Defined here because the header only declares TProfileIndex, and unique_ptr needs the full type
// to delete it.
TProfileFile::~TProfileFile() = default;

const profile::TProfileIndex& TProfileFile::Index() const {
  if (!FIndex) {
    std::string bytes;  // kept whole or empty: a failed read leaves nothing behind
    const profile::TDiskResult read = profile::ReadWholeFile(FFileName, bytes);
    // Missing or unreadable: empty.
    FState = read == profile::TDiskResult::Done      ? TState::Read
             : read == profile::TDiskResult::Missing ? TState::Missing
                                                     : TState::Unreadable;
    try {
      FIndex = std::make_unique<profile::TProfileIndex>(std::move(bytes));
    } catch (const std::bad_alloc&) {
      // Too little memory to parse counts as unreadable, so callers can tell this empty index from
      // an empty file.
      FState = TState::Unreadable;
      FIndex = std::make_unique<profile::TProfileIndex>(std::string());
    }
  }
  return *FIndex;
}

TProfileFile::TState TProfileFile::State() const {
  // Called for its side effect: FState is set by the load, and a write makes the next call load
  // again.
  Index();
  return FState;
}

std::string TProfileFile::ReadString(std::string_view section, std::string_view key,
                                     std::string_view defaultValue) const {
  // The value is a view into the index's text, so it is copied before a later write can free that
  // text.
  const auto value = Index().Find(section, key);
  return std::string(value ? profile::Unquote(*value) : defaultValue);
}

std::int32_t TProfileFile::ReadInteger(std::string_view section, std::string_view key,
                                       std::int32_t defaultValue) const {
  const auto value = Index().Find(section, key);
  std::int32_t number = 0;
  // Quotes come off first, so a quoted "12" still gives 12.
  if (value && profile::ParseWholeNumber(profile::Unquote(*value), number)) return number;
  return defaultValue;
}

bool TProfileFile::ReadBool(std::string_view section, std::string_view key,
                            bool defaultValue) const {
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool TProfileFile::HasSection(std::string_view section) const {
  return Index().HasSection(section);
}

bool TProfileFile::WriteString(std::string_view section, std::string_view key,
                               std::string_view value) {
  if (!profile::IsWritableSection(section) || !profile::IsWritableKey(key) ||
      !profile::IsWritableValue(value)) {
    return false;
  }

  FInUse = false;
  profile::TWriteTarget target;
  const profile::TDiskResult prepared = profile::PrepareWrite(FFileName, target);
  if (prepared != profile::TDiskResult::Done) return Finish(prepared);

  std::string before;
  const profile::TDiskResult read = profile::ReadWholeFile(target.Path, before);
  // A file we cannot read whole is never written: its text would be lost.
  if (read == profile::TDiskResult::Missing && target.Exists) return false;
  if (read != profile::TDiskResult::Done && read != profile::TDiskResult::Missing) {
    return Finish(read);
  }
  const std::string after = profile::ApplyWrite(before, section, key, value);
  FIndex.reset();  // the next read sees the file as it is now
  // Compares whole texts, not values: "a = 1" set to 1 becomes "a=1" and is written.
  if (target.Exists && after == before) return true;
  if (!profile::FitsSizeLimit(after.size())) return false;
  return Finish(target.InPlace ? profile::OverwriteInPlace(target.Path, before, after)
                               : profile::ReplaceAtomically(target, after));
}

bool TProfileFile::Finish(profile::TDiskResult result) {
  FInUse = result == profile::TDiskResult::InUse;
  return result == profile::TDiskResult::Done;
}

bool TProfileFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  return WriteString(section, key, value ? "1" : "0");
}
