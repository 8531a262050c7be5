/*
 * Parses and edits INI text in memory. TLineScanner cuts the text into lines and Classify sorts
 * each into section, key or other; ApplyWrite and TProfileIndex both build on them, so a write
 * changes the same line that a read finds. The index keeps offsets and hashes of key lines instead
 * of copies, and scans a line again when a hash matches. The hash function is shared state that
 * each index picks up once, when it is built.
 */
#include "settings/ProfileText.h"

#include <atomic>
#include <limits>

namespace profile {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Marks a free slot. The index stops adding entries before an ordinal could reach this value.
constexpr std::uint32_t kEmptySlot = std::numeric_limits<std::uint32_t>::max();

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

bool IsQuote(char c) {
  return c == '"' || c == '\'';
}

// Bytes outside A to Z pass unchanged, whatever the locale, so other letters must match exactly.
char ToLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view Trim(std::string_view s) {
  std::size_t first = 0;
  std::size_t last = s.size();
  while (first < last && IsBlank(s[first])) ++first;
  while (last > first && IsBlank(s[last - 1])) --last;
  // Still a view into s, even when empty; ApplyWrite needs this to turn a name back into an
  // offset.
  return s.substr(first, last - first);
}

std::string Lower(std::string_view s) {
  std::string result(s);
  for (char& c : result) c = ToLower(c);
  return result;
}

void Classify(std::string_view content, TLine& line) {
  line.Kind = TLineKind::Other;
  line.Name = {};
  line.Value = {};
  const std::string_view s = Trim(content);
  if (s.empty() || s[0] == ';' || s[0] == '#') return;
  if (s[0] == '[') {
    // The first "]" ends the name and the rest of the line is ignored. Without one the line is
    // Other, even if it holds a "=".
    const std::size_t close = s.find(']');
    if (close == std::string_view::npos) return;
    line.Kind = TLineKind::Section;
    line.Name = Trim(s.substr(1, close - 1));
    return;
  }
  // Only the first "=" splits: "a=b=c" is key "a" with value "b=c". A ";" after the value is part
  // of the value.
  const std::size_t eq = s.find('=');
  if (eq == std::string_view::npos) return;
  const std::string_view key = Trim(s.substr(0, eq));
  if (key.empty()) return;
  line.Kind = TLineKind::Key;
  line.Name = key;
  line.Value = Trim(s.substr(eq + 1));
}

// Lines added here follow the line end of the file's first line.
std::string_view LineEndOf(std::string_view text) {
  const std::size_t end = text.find_first_of("\r\n");
  if (end == std::string_view::npos || text[end] == '\n') return "\n";
  return (end + 1 < text.size() && text[end + 1] == '\n') ? "\r\n" : "\r";
}

bool EndsWithLineEnd(std::string_view text) {
  return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

bool HasLineBreakOrNul(std::string_view s) {
  // The length is given because the literal would otherwise end at its NUL.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool HasEdgeBlanks(std::string_view s) {
  return !s.empty() && (IsBlank(s.front()) || IsBlank(s.back()));
}

// Letters are folded so that names equal under EqualNoCase hash alike, which lookups depend on.
// The section ordinal is mixed in to spread a key name that recurs in many sections.
std::uint32_t HashName(std::uint32_t section, std::string_view name) {
  std::uint64_t h = 1469598103934665603ull ^ (section * 0x9E3779B97F4A7C15ull);
  for (char c : name) {
    h ^= static_cast<unsigned char>(ToLower(c));
    h *= 1099511628211ull;
  }
  // Brings the high bits down, since the slot mask uses only the low ones.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return static_cast<std::uint32_t>(h);
}

std::atomic<TNameHash> NameHash{HashName};

}  // namespace

void SetNameHash(TNameHash hash) {
  // Null restores the built-in hash. An index already built keeps the function it was filled with.
  NameHash.store(hash != nullptr ? hash : HashName, std::memory_order_relaxed);
}

TLineScanner::TLineScanner(std::string_view text, std::size_t from) : FText(text), FPos(from) {
  // Left in place, the mark would hide a "[" on the first line. The first line then begins at
  // offset 3, so LineAt does not meet the mark again.
  if (from == 0 && FText.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    FPos = kByteOrderMark.size();
  }
}

bool TLineScanner::Next(TLine& line) {
  if (FPos >= FText.size()) return false;
  const std::size_t begin = FPos;
  // LF, CR LF and a lone CR (as older Mac tools write) all end a line.
  std::size_t end = FText.find_first_of("\r\n", begin);
  std::size_t next = FText.size();
  if (end == std::string_view::npos) {
    end = FText.size();
  } else {
    next = end + 1;
    if (FText[end] == '\r' && next < FText.size() && FText[next] == '\n') ++next;
  }
  // End leaves out the line end and Next passes it; they are equal only for a last line without
  // one. "a=1\r\nb" gives 0, 3, 5 and then 5, 6, 6.
  line.Begin = begin;
  line.End = end;
  line.Next = next;
  Classify(FText.substr(begin, end - begin), line);
  FPos = next;
  return true;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  }
  return true;
}

std::string_view Unquote(std::string_view value) {
  // The size check keeps a lone quote from serving as both ends.
  if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::string EncodeValue(std::string_view value) {
  // Quotes are added only where reading would lose something: edge blanks to Trim, or a pair of
  // quotes to Unquote. 'a' is stored as "'a'" and reads back as 'a'.
  if (HasEdgeBlanks(value) || Unquote(value).size() != value.size()) {
    std::string quoted;
    quoted.reserve(value.size() + 2);
    quoted += '"';
    quoted += value;
    quoted += '"';
    return quoted;
  }
  return std::string(value);
}

bool ParseWholeNumber(std::string_view text, std::int32_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    i += 1;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // A sign or prefix with no digits, such as "-" or "0x", is not a number.
  if (i == text.size()) return false;

  std::uint64_t magnitude = 0;
  // Tested after each digit, so the 64-bit magnitude cannot overflow. The decimal limit is one
  // above the largest int32, to let -2147483648 through; the same digits without a minus are
  // refused after the loop.
  const std::uint64_t limit = hex ? 0xFFFFFFFFull : 0x80000000ull;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    magnitude = magnitude * (hex ? 16 : 10) + digit;
    if (magnitude > limit) return false;
  }
  if (!hex && !negative && magnitude > 0x7FFFFFFFull) return false;
  std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
  // Negating as unsigned avoids signed overflow at the lowest value. Hexadecimal uses all 32 bits,
  // so "$FFFFFFFF" gives -1.
  if (negative) bits = 0u - bits;
  value = static_cast<std::int32_t>(bits);
  return true;
}

// Refuses names that would not read back the same: Trim drops edge blanks, and the first "]" ends
// a header.
bool IsWritableSection(std::string_view section) {
  return !section.empty() && !HasLineBreakOrNul(section) && !HasEdgeBlanks(section) &&
         section.find(']') == std::string_view::npos;
}

bool IsWritableKey(std::string_view key) {
  // A leading "[", ";" or "#" would make Classify take the line for something other than a key.
  return !key.empty() && !HasLineBreakOrNul(key) && !HasEdgeBlanks(key) &&
         key.find('=') == std::string_view::npos && key[0] != '[' && key[0] != ';' && key[0] != '#';
}

bool IsWritableValue(std::string_view value) {
  // Edge blanks and quotes are allowed, since EncodeValue protects them.
  return !HasLineBreakOrNul(value);
}

std::string ApplyWrite(std::string_view text, std::string_view section, std::string_view key,
                       std::string_view value) {
  const std::string encoded = EncodeValue(value);
  const std::string_view eol = LineEndOf(text);

  bool sectionFound = false;
  TLine anchor;  // the line a new key goes after: the section's last key line, or its header
  TLineScanner scanner(text);
  TLine line;
  while (scanner.Next(line)) {
    if (line.Kind == TLineKind::Section) {
      // Any next header ends the search, even a repeat of the same name, because the index ignores
      // repeats too.
      if (sectionFound) break;
      if (EqualNoCase(line.Name, section)) {
        sectionFound = true;
        anchor = line;
      }
    } else if (line.Kind == TLineKind::Key && sectionFound) {
      // The first match is the one Find returns. "  Key = old" set to "new" becomes "  Key=new".
      if (EqualNoCase(line.Name, key)) {
        // Keep indentation and the key as spelled; the rest becomes "=value".
        const std::size_t nameEnd =
            static_cast<std::size_t>(line.Name.data() - text.data()) + line.Name.size();
        std::string result;
        result.reserve(text.size() + encoded.size() + 1);
        result.append(text.substr(0, nameEnd));
        result += '=';
        result += encoded;
        result.append(text.substr(line.End));
        return result;
      }
      // Comments and blank lines after the last key do not move the anchor, so a new key goes
      // above them.
      anchor = line;
    }
  }

  std::string result;
  result.reserve(text.size() + section.size() + key.size() + encoded.size() + 8);
  if (sectionFound) {
    // An anchor without a line end is the last line and gets one first: "[a]" becomes "[a]", then
    // "x=1", each ended.
    const bool terminated = anchor.Next > anchor.End;
    const std::size_t at = terminated ? anchor.Next : text.size();
    result.append(text.substr(0, at));
    if (!terminated) result += eol;
    result.append(key);
    result += '=';
    result += encoded;
    // A lone CR right before an LF would join it into one CR LF and take the
    // following empty line with it.
    result += (eol == "\r" && at < text.size() && text[at] == '\n') ? "\r\n" : eol;
    result.append(text.substr(at));
    return result;
  }

  result.append(text);
  // A file with only the mark counts as empty, so the header follows it directly.
  const bool onlyMark = text == kByteOrderMark;
  if (!text.empty() && !onlyMark && !EndsWithLineEnd(text)) result += eol;
  result += '[';
  result.append(section);
  result += ']';
  result += eol;
  result.append(key);
  result += '=';
  result += encoded;
  result += eol;
  return result;
}

TProfileIndex::TProfileIndex(std::string text)
    : FText(std::move(text)), FHash(NameHash.load(std::memory_order_relaxed)) {
  constexpr std::size_t kMaxEntries = kEmptySlot - 1;
  std::int64_t current = -1;  // ordinal of the section being read; -1 outside or in a repeat
  TLineScanner scanner(FText);
  TLine line;
  while (scanner.Next(line)) {
    if (line.Kind == TLineKind::Section) {
      const auto ordinal = static_cast<std::uint32_t>(FSections.size());
      const auto [it, inserted] = FSections.try_emplace(Lower(line.Name), ordinal);
      // Keys under a repeated header are skipped, as are those before the first header.
      current = inserted ? it->second : -1;
    } else if (line.Kind == TLineKind::Key && current >= 0 && FEntries.size() < kMaxEntries) {
      const auto ordinal = static_cast<std::uint32_t>(current);
      FEntries.push_back({line.Begin, FHash(ordinal, line.Name), ordinal});
    }
  }

  // A power of two lets the mask stand in for a modulo, and at least half the slots stay free, so
  // every probe ends. Five entries get 16 slots.
  std::size_t capacity = 8;
  while (capacity < FEntries.size() * 2) capacity *= 2;
  FSlots.assign(capacity, kEmptySlot);
  const std::size_t mask = capacity - 1;
  for (std::uint32_t i = 0; i < FEntries.size(); ++i) {
    const TEntry& entry = FEntries[i];
    std::size_t pos = entry.Hash & mask;
    std::string_view name;  // looked up only on a hash match
    while (FSlots[pos] != kEmptySlot) {
      const TEntry& held = FEntries[FSlots[pos]];
      if (held.Hash == entry.Hash && held.Section == entry.Section) {
        if (name.empty()) name = LineAt(entry.LineBegin).Name;
        if (EqualNoCase(LineAt(held.LineBegin).Name, name)) break;  // a later repeat: first wins
      }
      pos = (pos + 1) & mask;
    }
    // Entries go in by file order, so a repeated key finds the earlier one in the slot and is left
    // out.
    if (FSlots[pos] == kEmptySlot) FSlots[pos] = i;
  }
}

// The offset must be a line start recorded by the constructor. The names returned are views into
// FText.
TLine TProfileIndex::LineAt(std::size_t begin) const {
  TLine line;
  TLineScanner scanner(FText, begin);
  scanner.Next(line);
  return line;
}

std::optional<std::string_view> TProfileIndex::Find(std::string_view section,
                                                    std::string_view key) const {
  const auto it = FSections.find(Lower(section));
  if (it == FSections.end()) return std::nullopt;
  const std::uint32_t hash = FHash(it->second, key);
  const std::size_t mask = FSlots.size() - 1;
  for (std::size_t pos = hash & mask; FSlots[pos] != kEmptySlot; pos = (pos + 1) & mask) {
    const TEntry& entry = FEntries[FSlots[pos]];
    // Cheap tests come first; the name comparison below still decides, as different names can
    // share a hash.
    if (entry.Hash != hash || entry.Section != it->second) continue;
    const TLine line = LineAt(entry.LineBegin);
    if (EqualNoCase(line.Name, key)) return line.Value;
  }
  return std::nullopt;
}

bool TProfileIndex::HasSection(std::string_view section) const {
  // Headers are recorded as they are met, so a section without keys is found too.
  return FSections.count(Lower(section)) != 0;
}

}  // namespace profile
