// A settings file of arbitrary bytes, read and written one key, held against a
// model of the file's rules written here from scratch: which lines are sections
// and keys, which of repeated names count, how values lose blanks and quotes,
// what is a whole number, and which one text a write must leave.
//
// Input: byte 0 holds flags, bytes 1 to 3 the lengths of a section name (up to
// 31), a key (up to 31) and a value (up to 63); those three follow, and the rest
// is the file. Flag bits 0-1 choose the names written: those given, or the
// section, the key or both of the file's key line number (bits 4-7); bit 2 flips
// their letter case; bit 3 swaps the index's hash for a weak one, under which
// names and sections collide all the time.
//
// Every input: the file's first key lines and its last ones, and names next to
// them, are read as text, number and boolean; the write is worked out in memory
// and checked line by line and against the model's text. Each of these costs a
// few microseconds; a write on disk costs some twenty system calls (a temporary
// file, its sync, a rename, the folder's sync), and a whole-settings save about
// seventy such writes. So the write goes to disk, and the file is read anew
// after it, for one input in kDiskWriteEvery, and the settings are saved and
// loaded again for one in kRoundTripEvery, each chosen by a hash of the input so
// that a reproducer reproduces. What varies with the bytes, the text, is checked
// on every input; the disk path and the settings layer work alike for any text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/ProfileFile.h"
#include "settings/ProfileText.h"
#include "settings/Settings.h"

// Only the code under test steers the fuzzer: the checks here carry no coverage,
// which also spares their per-byte comparisons the tracing.
#pragma clang attribute push(__attribute__((no_sanitize("coverage"))), apply_to = function)

namespace {

#define CHECK(condition)                                                          \
  do {                                                                            \
    if (!(condition)) {                                                           \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #condition, __LINE__); \
      std::abort();                                                               \
    }                                                                             \
  } while (false)

constexpr std::uint32_t kDiskWriteEvery = 4;
constexpr std::uint32_t kRoundTripEvery = 256;
constexpr std::size_t kFirstKeysRead = 24;
constexpr std::size_t kLastKeysRead = 8;
constexpr std::size_t kVariedKeysRead = 8;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// ---- Scratch file --------------------------------------------------------

std::string MakeFolder() {
  // Memory-backed when there is one: every run writes and renames a file.
  std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  pattern += "/fuzz-profile-XXXXXX";
  CHECK(mkdtemp(pattern.data()) != nullptr);
  return pattern;
}

const std::string& FilePath() {
  static const std::string path = MakeFolder() + "/Zelkora.ini";
  static const bool cleanup = [] {
    std::atexit([] {
      unlink(FilePath().c_str());
      rmdir(FilePath().substr(0, FilePath().rfind('/')).c_str());
    });
    return true;
  }();
  (void)cleanup;
  return path;
}

void WriteBytes(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  CHECK(fd >= 0);
  CHECK(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  close(fd);
}

std::string ReadBytes(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  CHECK(fd >= 0);
  struct stat st {};
  CHECK(fstat(fd, &st) == 0);
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  CHECK(read(fd, bytes.data(), bytes.size()) == st.st_size);
  close(fd);
  return bytes;
}

// ---- The model -----------------------------------------------------------

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view Trimmed(std::string_view s) {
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

std::string_view Unquoted(std::string_view v) {
  const bool quoted =
      v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
  return quoted ? v.substr(1, v.size() - 2) : v;
}

int DigitValue(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Sign, then decimal digits (within 32 bits signed) or hexadecimal digits after
// "$", "0x" or "0X" (within 32 bits, negative above 7FFFFFFF). Nothing else.
std::optional<std::int32_t> WholeNumber(std::string_view s) {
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

bool BreaksALine(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool EdgeBlank(std::string_view s) {
  return !s.empty() && (IsBlank(s.front()) || IsBlank(s.back()));
}

// A write that would not read back as one line of that section and key is refused.
bool Writable(std::string_view section, std::string_view key, std::string_view value) {
  const bool sectionOk = !section.empty() && !BreaksALine(section) && !EdgeBlank(section) &&
                         section.find(']') == std::string_view::npos;
  const bool keyOk = !key.empty() && !BreaksALine(key) && !EdgeBlank(key) &&
                     key.find('=') == std::string_view::npos && key[0] != '[' && key[0] != ';' &&
                     key[0] != '#';
  return sectionOk && keyOk && !BreaksALine(value);
}

// The value in quotes when trimming or unquoting would otherwise change it.
std::string Encoded(std::string_view value) {
  if (EdgeBlank(value) || Unquoted(value).size() != value.size())
    return "\"" + std::string(value) + "\"";
  return std::string(value);
}

// The one text a write may leave: the key's line from its name on replaced, or
// a line after the section's last key line, or the section and the line at the
// end. Added lines take the line end of the file's first line.
std::string AfterWrite(const TModelFile& file, std::string_view section, std::string_view key,
                       std::string_view value) {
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

// The same write seen line by line, however the text was spliced: every line of
// the old text is in the new one, in order, each with its own line end (only a
// last line without one may gain one), and besides them there is exactly the
// key's line replaced, or one line added, or a section and a line appended.
struct TRawLine {
  std::string_view Text;
  std::string_view Ending;
};

std::vector<TRawLine> SplitLines(std::string_view text) {
  if (text.substr(0, 3) == kByteOrderMark) text.remove_prefix(3);
  std::vector<TRawLine> lines;
  while (!text.empty()) {
    std::size_t end = 0;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    std::size_t next = end == text.size() ? end : end + 1;
    if (next < text.size() && text[end] == '\r' && text[next] == '\n') ++next;
    lines.push_back({text.substr(0, end), text.substr(end, next - end)});
    text.remove_prefix(next);
  }
  return lines;
}

void CheckLinesKept(std::string_view before, std::string_view after, std::string_view section,
                    std::string_view key, std::string_view value) {
  if (after == before) return;  // the key already held this value
  CHECK((before.substr(0, 3) == kByteOrderMark) == (after.substr(0, 3) == kByteOrderMark));
  const std::vector<TRawLine> old = SplitLines(before);
  const std::vector<TRawLine> now = SplitLines(after);
  const auto kept = [&](std::size_t i, const TRawLine& line) {
    return old[i].Text == line.Text &&
           (old[i].Ending == line.Ending || (old[i].Ending.empty() && i + 1 == old.size()));
  };
  std::size_t i = 0;
  while (i < old.size() && i < now.size() && kept(i, now[i])) ++i;
  const std::string added = std::string(key) + "=" + Encoded(value);
  if (now.size() == old.size()) {  // replaced, indentation and spelling of the key kept
    CHECK(i < old.size());
    const std::string_view keyPart = old[i].Text.substr(0, old[i].Text.find('='));
    CHECK(SameNoCase(Trimmed(keyPart), key));
    std::string_view spelled = keyPart;
    while (!spelled.empty() && IsBlank(spelled.back())) spelled.remove_suffix(1);
    CHECK(now[i].Text == std::string(spelled) + "=" + Encoded(value));
    CHECK(now[i].Ending == old[i].Ending);
    for (std::size_t j = i + 1; j < old.size(); ++j) CHECK(kept(j, now[j]));
  } else if (now.size() == old.size() + 1) {
    CHECK(now[i].Text == added && !now[i].Ending.empty());
    for (std::size_t j = i; j < old.size(); ++j) CHECK(kept(j, now[j + 1]));
  } else {
    CHECK(now.size() == old.size() + 2 && i == old.size());
    CHECK(now[i].Text == "[" + std::string(section) + "]" && !now[i].Ending.empty());
    CHECK(now[i + 1].Text == added && !now[i + 1].Ending.empty());
  }
}

// ---- Reading -------------------------------------------------------------

struct TQuery {
  std::string Section;
  std::string Key;
};

std::string FlippedCase(std::string_view s) {
  std::string flipped(s);
  for (char& c : flipped) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = static_cast<char>(c ^ 0x20);
  }
  return flipped;
}

// The first key lines and the last ones, each by its own names (in another
// case every other time); for the first few also the key spelt backwards (a
// weak hash's collision, seldom a key) and the key under another section's name.
void QueriesFor(const TModelFile& file, std::vector<TQuery>& queries) {
  queries.clear();
  const std::size_t keys = file.Keys.size();
  for (std::size_t i = 0; i < keys; ++i) {
    if (i == kFirstKeysRead && keys > kFirstKeysRead + kLastKeysRead) i = keys - kLastKeysRead;
    const TModelLine& line = file.Lines[file.Keys[i]];
    const bool flip = i % 2 != 0;
    queries.push_back({flip ? FlippedCase(line.Section) : std::string(line.Section),
                       flip ? FlippedCase(line.Name) : std::string(line.Name)});
    if (i >= kVariedKeysRead) continue;
    queries.push_back(
        {std::string(line.Section), std::string(line.Name.rbegin(), line.Name.rend())});
    if (!file.Sections.empty()) {
      const std::size_t other = file.Sections[(i + 1) % file.Sections.size()];
      queries.push_back({std::string(file.Lines[other].Name), std::string(line.Name)});
    }
  }
}

void CheckReads(const TProfileFile& file, const TModelFile& model,
                const std::vector<TQuery>& queries) {
  constexpr std::int32_t kDefault = -77;
  bool fallback = false;  // the boolean default, alternating
  for (const TQuery& q : queries) {
    fallback = !fallback;
    const std::optional<std::string_view> raw = model.Find(q.Section, q.Key);
    const std::string text = file.ReadString(q.Section, q.Key, "<none>");
    CHECK(text == (raw ? Unquoted(*raw) : std::string_view("<none>")));
    const std::optional<std::int32_t> number = raw ? WholeNumber(Unquoted(*raw)) : std::nullopt;
    CHECK(file.ReadInteger(q.Section, q.Key, kDefault) == number.value_or(kDefault));
    CHECK(file.ReadBool(q.Section, q.Key, fallback) == (number ? *number != 0 : fallback));
  }
}

// ---- The input -----------------------------------------------------------

struct TRequest {
  unsigned Flags = 0;
  std::string Section;
  std::string Key;
  std::string Value;
  std::string_view File;
};

TRequest RequestFrom(std::string_view input) {
  const auto byte = [&](std::size_t i) {
    return i < input.size() ? static_cast<std::uint8_t>(input[i]) : 0u;
  };
  TRequest request;
  request.Flags = byte(0);
  const std::size_t lengths[3] = {byte(1) & 31u, byte(2) & 31u, byte(3) & 63u};
  input.remove_prefix(input.size() < 4 ? input.size() : 4);
  std::string* const fields[3] = {&request.Section, &request.Key, &request.Value};
  for (int i = 0; i < 3; ++i) {
    *fields[i] = std::string(input.substr(0, lengths[i]));
    input.remove_prefix(fields[i]->size());
  }
  request.File = input;
  return request;
}

// Names given, or one key line's section, key or both, and their letter case flipped.
void ChooseNames(TRequest& request, const TModelFile& file) {
  const unsigned from = request.Flags & 3;
  if (!file.Keys.empty()) {
    const TModelLine& line = file.Lines[file.Keys[(request.Flags >> 4) % file.Keys.size()]];
    if (from == 1 || from == 2) request.Section = std::string(line.Section);
    if (from == 1 || from == 3) request.Key = std::string(line.Name);
  }
  if ((request.Flags & 4) != 0) {
    request.Section = FlippedCase(request.Section);
    request.Key = FlippedCase(request.Key);
  }
}

// Collides whenever the letters add up alike, whatever the section: anagrams in
// one section, and one name in several.
std::uint32_t WeakHash(std::uint32_t, std::string_view name) {
  std::uint32_t sum = 0;
  for (const char c : name) sum += static_cast<unsigned char>(Lower(c));
  return sum & 0xFF;
}

std::uint32_t InputHash(std::string_view input) {
  std::uint32_t h = 2166136261u;
  for (const char c : input) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// ---- Whole settings saved, then loaded -----------------------------------

// Values made from the input's bytes: options and sources from its first bytes,
// the two texts cut from its middle and its end (often with line breaks or NULs).
TSettingsValues ValuesFrom(std::string_view input) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < 8 && i < input.size(); ++i) {
    bits = (bits << 8) | static_cast<std::uint8_t>(input[i]);
  }
  TSettingsValues values;
  values.AutoFind = (bits & 1) != 0;
  values.AutoWrite = (bits & 2) != 0;
  values.FileOnly = (bits & 4) != 0;
  for (const TMessageSource& source : kMessageSources) {
    values.Sources[source.Slot] = static_cast<std::int32_t>((bits >> (3 + source.Slot)) & 1);
  }
  values.LastFile = std::string(input.substr(input.size() / 2, 48));
  values.Placement = std::string(input.substr(input.size() > 24 ? input.size() - 24 : 0));
  return values;
}

bool SameValues(const TSettingsValues& a, const TSettingsValues& b) {
  return a.Placement == b.Placement && a.AutoFind == b.AutoFind && a.AutoWrite == b.AutoWrite &&
         a.FileOnly == b.FileOnly && a.LastFile == b.LastFile && a.Sources == b.Sources;
}

void CheckSaveThenLoad(std::string_view input, std::string_view text, bool placementChanged) {
  const std::string& path = FilePath();
  WriteBytes(path, text);
  TProfileFile file(path);
  const TSettingsValues held = ReadSettingsValues(file);
  const TSaveResult kept = SaveSettingsValues(file, held, true);
  CHECK(kept.Ok && kept.RefusedKeys.empty());
  CHECK(SameValues(ReadSettingsValues(TProfileFile(path)), held));

  WriteBytes(path, text);
  TProfileFile again(path);
  const TSettingsValues wanted = ValuesFrom(input);
  const TSaveResult saved = SaveSettingsValues(again, wanted, placementChanged);
  CHECK(saved.Message.empty());
  TSettingsValues expected = wanted;
  std::vector<std::string> refused;
  if (!placementChanged) {
    expected.Placement = held.Placement;
  } else if (BreaksALine(wanted.Placement) && wanted.Placement != held.Placement) {
    refused.push_back("MainForm");
    expected.Placement = held.Placement;
  }
  if (BreaksALine(wanted.LastFile) && wanted.LastFile != held.LastFile) {
    refused.push_back("LastFile");
    expected.LastFile = held.LastFile;
  }
  CHECK(saved.RefusedKeys == refused);
  CHECK(saved.Ok == refused.empty());
  CHECK(SameValues(ReadSettingsValues(TProfileFile(path)), expected));
}

// One key written: refused, or exactly the model's text, from which the model
// reads back the value. The text is worked out in memory for every input; on
// disk, through the file's own write and then read anew by the same object,
// for one input in kDiskWriteEvery.
void CheckWrite(TProfileFile& file, const TRequest& request, const TModelFile& before,
                const std::vector<TQuery>& queries, bool onDisk) {
  const bool writable = Writable(request.Section, request.Key, request.Value);
  CHECK((profile::IsWritableSection(request.Section) && profile::IsWritableKey(request.Key) &&
         profile::IsWritableValue(request.Value)) == writable);
  std::string expected(request.File);
  if (writable) {
    expected = AfterWrite(before, request.Section, request.Key, request.Value);
    const std::string applied =
        profile::ApplyWrite(request.File, request.Section, request.Key, request.Value);
    CheckLinesKept(request.File, applied, request.Section, request.Key, request.Value);
    CHECK(applied == expected);
    static TModelFile written;
    written.Parse(expected);
    const std::optional<std::string_view> value = written.Find(request.Section, request.Key);
    CHECK(value.has_value() && Unquoted(*value) == request.Value);
  }
  if (!onDisk) return;

  CHECK(file.WriteString(request.Section, request.Key, request.Value) == writable);
  const std::string after = ReadBytes(FilePath());
  CHECK(after == expected);
  if (!writable) return;
  static TModelFile model;
  model.Parse(after);
  CheckReads(file, model, queries);
}

}  // namespace

#pragma clang attribute pop

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  TRequest request = RequestFrom(input);
  static TModelFile before;
  before.Parse(request.File);
  ChooseNames(request, before);
  profile::SetNameHash((request.Flags & 8) != 0 ? WeakHash : nullptr);
  WriteBytes(FilePath(), request.File);

  // The file's index is built once, at the first read, and serves every query.
  TProfileFile file(FilePath());
  static std::vector<TQuery> queries;
  QueriesFor(before, queries);
  queries.push_back({request.Section, request.Key});
  CheckReads(file, before, queries);
  CHECK(file.State() == TProfileFile::TState::Read);

  const std::uint32_t hash = InputHash(input);
  CheckWrite(file, request, before, queries, (hash >> 16) % kDiskWriteEvery == 0);
  if (hash % kRoundTripEvery == 0) CheckSaveThenLoad(input, request.File, (hash & 0x100) != 0);
  return 0;
}
