// The profile file's bytes, line by line. Reading and writing both go through
// this one classifier, so they always agree on what a section or a key is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace profile {

enum class TLineKind { Other, Section, Key };

struct TLine {
  std::size_t Begin = 0;  // first byte of the line's text
  std::size_t End = 0;    // one past the text, before its LF, CR LF or CR
  std::size_t Next = 0;   // first byte of the following line
  TLineKind Kind = TLineKind::Other;
  std::string_view Name;   // section name or key, blanks trimmed
  std::string_view Value;  // key's value, blanks trimmed, quotes kept
};

// Walks the lines of a text in one pass. A leading UTF-8 byte-order mark is
// skipped (and left in place by writers, which only splice after it).
class TLineScanner {
 public:
  explicit TLineScanner(std::string_view text, std::size_t from = 0);
  bool Next(TLine& line);

 private:
  std::string_view FText;
  std::size_t FPos;
};

bool EqualNoCase(std::string_view a, std::string_view b);

// The value a reader sees: one pair of matching surrounding quotes is dropped.
std::string_view Unquote(std::string_view value);

// The text written after "=": the value itself, or the value in double quotes
// when trimming or unquoting would otherwise change it on the way back.
std::string EncodeValue(std::string_view value);

// Whole numbers: optional sign, then decimal digits or hexadecimal after "$",
// "0x" or "0X". Decimal must fit 32 bits signed; hexadecimal may use all 32
// bits and wraps to a negative number above 0x7FFFFFFF. Anything else fails.
bool ParseWholeNumber(std::string_view text, std::int32_t& value);

// True when a name can be written without changing the file's structure.
bool IsWritableSection(std::string_view section);
bool IsWritableKey(std::string_view key);
bool IsWritableValue(std::string_view value);

// The text after writing one key: the key's line replaced in place (key spelling
// and indentation kept), or a line added after the last key line of its section,
// or the section and the line added at the end. Every other byte stays.
std::string ApplyWrite(std::string_view text, std::string_view section, std::string_view key,
                       std::string_view value);

// The hash the index files a key under, given its section's ordinal. Names that
// differ only in ASCII letter case must hash alike.
using TNameHash = std::uint32_t (*)(std::uint32_t section, std::string_view name);

// Replaces the index's hash for indexes built from now on; nullptr puts the
// normal one back. Only a fuzzer calls this, with a weak hash, so that the
// collisions a 32-bit hash almost never has are met all the time.
void SetNameHash(TNameHash hash);

// Lookup table over a parsed text, built in one linear pass. Only the first
// section of a name counts, and within it the first line of a key.
class TProfileIndex {
 public:
  explicit TProfileIndex(std::string text);
  TProfileIndex(const TProfileIndex&) = delete;
  TProfileIndex& operator=(const TProfileIndex&) = delete;

  // The raw value (trimmed, quotes kept), if the key is there.
  std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;
  bool HasSection(std::string_view section) const;

 private:
  struct TEntry {
    std::size_t LineBegin;
    std::uint32_t Hash;
    std::uint32_t Section;
  };

  TLine LineAt(std::size_t begin) const;

  std::string FText;
  TNameHash FHash;  // the one it was built with, for every lookup
  std::unordered_map<std::string, std::uint32_t> FSections;  // lower-case name -> ordinal
  std::vector<TEntry> FEntries;
  std::vector<std::uint32_t> FSlots;  // open addressing into FEntries
};

}  // namespace profile
