// A model of the settings file's rules, written apart from the code it checks
// and from the same description: which lines are sections and keys, which of
// repeated names count, how values lose blanks and quotes, what is a whole
// number, which writes are refused and which one text a write leaves, and how
// the window placement's four numbers are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace profile_model {

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

inline bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

inline char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

inline bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

inline std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

enum class TKind { Other, Section, Key };

struct TModelLine {
  std::size_t Begin = 0;  // offsets into the whole text
  std::size_t End = 0;    // before the line end
  std::size_t Next = 0;   // after the line end
  TKind Kind = TKind::Other;
  std::string_view Name;
  std::string_view Value;
  std::string_view Section;  // of a key line: the last section line above it, if any
};

// The lines after a leading byte-order mark; LF, CR LF and a lone CR end a line.
// Kept from one input to the next, so that its storage is allocated only once.
struct TModelFile {
  std::string_view Text;
  std::vector<TModelLine> Lines;
  std::vector<std::size_t> Keys;      // key lines, by their index
  std::vector<std::size_t> Sections;  // section lines, by their index

  void Parse(std::string_view text) {
    Text = text;
    Lines.clear();
    Keys.clear();
    Sections.clear();
    std::size_t at = text.substr(0, 3) == kByteOrderMark ? 3 : 0;
    while (at < text.size()) {
      TModelLine line;
      line.Begin = at;
      while (at < text.size() && text[at] != '\r' && text[at] != '\n') ++at;
      line.End = at;
      if (at < text.size())
        at += (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ? 2 : 1;
      line.Next = at;
      Classify(text.substr(line.Begin, line.End - line.Begin), line);
      if (line.Kind == TKind::Section) Sections.push_back(Lines.size());
      if (line.Kind == TKind::Key) {
        if (!Sections.empty()) line.Section = Lines[Sections.back()].Name;
        Keys.push_back(Lines.size());
      }
      Lines.push_back(line);
    }
  }

  static void Classify(std::string_view raw, TModelLine& line) {
    const std::string_view s = Trimmed(raw);
    if (s.empty() || s[0] == ';' || s[0] == '#') return;
    if (s[0] == '[') {
      const std::size_t close = s.find(']');
      if (close != std::string_view::npos) {
        line.Kind = TKind::Section;
        line.Name = Trimmed(s.substr(1, close - 1));
      }
      return;
    }
    const std::size_t eq = s.find('=');
    if (eq == std::string_view::npos || Trimmed(s.substr(0, eq)).empty()) return;
    line.Kind = TKind::Key;
    line.Name = Trimmed(s.substr(0, eq));
    line.Value = Trimmed(s.substr(eq + 1));
  }

  // Where a key of a section stands: the first section of that name, the first
  // line of that key in it. Also the section's header and its last key line.
  struct TPlace {
    std::optional<std::size_t> Header;
    std::optional<std::size_t> Key;
    std::size_t LastKeyOrHeader = 0;
  };
  TPlace Locate(std::string_view section, std::string_view key) const {
    TPlace place;
    bool inside = false;
    for (std::size_t i = 0; i < Lines.size(); ++i) {
      const TModelLine& line = Lines[i];
      if (line.Kind == TKind::Section) {
        inside = !place.Header && SameNoCase(line.Name, section);
        if (inside) place.Header = place.LastKeyOrHeader = i;
      } else if (line.Kind == TKind::Key && inside) {
        if (!place.Key && SameNoCase(line.Name, key)) place.Key = i;
        place.LastKeyOrHeader = i;
      }
    }
    return place;
  }

  // The raw value a read finds, if any.
  std::optional<std::string_view> Find(std::string_view section, std::string_view key) const {
    const TPlace place = Locate(section, key);
    if (!place.Key) return std::nullopt;
    return Lines[*place.Key].Value;
  }
};

inline std::string_view Unquoted(std::string_view v) {
  const bool quoted =
      v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
  return quoted ? v.substr(1, v.size() - 2) : v;
}

inline int DigitValue(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Sign, then decimal digits (within 32 bits signed) or hexadecimal digits after
// "$", "0x" or "0X" (within 32 bits, negative above 7FFFFFFF). Nothing else.
inline std::optional<std::int32_t> WholeNumber(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  for (const char c : s) {
    if (DigitValue(c, base) < 0) return std::nullopt;
  }
  while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
  if (s.size() > (base == 16 ? 8u : 10u)) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (const char c : s)
    magnitude =
        magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(DigitValue(c, base));
  if (base == 10 && magnitude > (negative ? 2147483648ull : 2147483647ull)) return std::nullopt;
  const std::uint32_t low = static_cast<std::uint32_t>(magnitude);
  return static_cast<std::int32_t>(negative ? 0u - low : low);
}

inline bool BreaksALine(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

inline bool EdgeBlank(std::string_view s) {
  return !s.empty() && (IsBlank(s.front()) || IsBlank(s.back()));
}

// A write that would not read back as one line of that section and key is refused.
inline bool Writable(std::string_view section, std::string_view key, std::string_view value) {
  const bool sectionOk = !section.empty() && !BreaksALine(section) && !EdgeBlank(section) &&
                         section.find(']') == std::string_view::npos;
  const bool keyOk = !key.empty() && !BreaksALine(key) && !EdgeBlank(key) &&
                     key.find('=') == std::string_view::npos && key[0] != '[' && key[0] != ';' &&
                     key[0] != '#';
  return sectionOk && keyOk && !BreaksALine(value);
}

// The value in quotes when trimming or unquoting would otherwise change it.
inline std::string Encoded(std::string_view value) {
  if (EdgeBlank(value) || Unquoted(value).size() != value.size())
    return "\"" + std::string(value) + "\"";
  return std::string(value);
}

// The one text a write may leave: the key's line from its name on replaced, or
// a line after the section's last key line, or the section and the line at the
// end. Added lines take the line end of the file's first line.
inline std::string AfterWrite(const TModelFile& file, std::string_view section,
                              std::string_view key, std::string_view value) {
  const std::string_view text = file.Text;
  const std::string line = std::string(key) + "=" + Encoded(value);
  const std::size_t firstEnd = text.find_first_of("\r\n");
  std::string eol = "\n";
  if (firstEnd != std::string_view::npos && text[firstEnd] == '\r') {
    eol = (firstEnd + 1 < text.size() && text[firstEnd + 1] == '\n') ? "\r\n" : "\r";
  }
  const TModelFile::TPlace place = file.Locate(section, key);
  if (place.Key) {
    const TModelLine& old = file.Lines[*place.Key];
    const std::size_t nameEnd =
        static_cast<std::size_t>(old.Name.data() - text.data()) + old.Name.size();
    return std::string(text.substr(0, nameEnd)) + "=" + Encoded(value) +
           std::string(text.substr(old.End));
  }
  if (place.Header) {
    const TModelLine& anchor = file.Lines[place.LastKeyOrHeader];
    const bool ended = anchor.Next > anchor.End;
    // A lone CR must not meet an LF that follows: the two would read as one line end.
    const bool lfNext = anchor.Next < text.size() && text[anchor.Next] == '\n';
    return std::string(text.substr(0, anchor.Next)) + (ended ? "" : eol) + line +
           (eol == "\r" && lfNext ? "\r\n" : eol) + std::string(text.substr(anchor.Next));
  }
  const bool needsEnd = !file.Lines.empty() && file.Lines.back().Next == file.Lines.back().End;
  return std::string(text) + (needsEnd ? eol : "") + "[" + std::string(section) + "]" + eol + line +
         eol;
}

// "%d,%d,%d,%d" read the way sscanf reads it: blanks before each number, a sign,
// digits, each comma right after a number. A number beyond 32 bits ends the
// scan (where sscanf is undefined). Numbers read go to out in turn; the count.
inline int Placement(std::string_view s, std::int32_t out[4]) {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && (at >= s.size() || s[at++] != ',')) return i;
    while (at < s.size() && space(s[at])) ++at;
    std::string number;
    if (at < s.size() && (s[at] == '+' || s[at] == '-')) number += s[at++];
    const std::size_t first = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == first) return i;
    const std::optional<std::int32_t> value =
        WholeNumber(number + std::string(s.substr(first, at - first)));
    if (!value) return i;
    out[i] = *value;
  }
  return 4;
}

}  // namespace profile_model
