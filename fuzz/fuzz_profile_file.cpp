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

#include <algorithm>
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

#include "ProfileModel.h"
#include "FuzzCheck.h"

namespace {

using namespace profile_model;

constexpr std::uint32_t kDiskWriteEvery = 4;
constexpr std::uint32_t kRoundTripEvery = 256;
constexpr std::size_t kFirstKeysRead = 24;
constexpr std::size_t kLastKeysRead = 8;
constexpr std::size_t kVariedKeysRead = 8;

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
      unlink((FilePath() + ".link").c_str());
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

// ---- Writing -----------------------------------------------------------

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

// Any value as the window placement: read as the model reads it, as sscanf reads
// it where sscanf is defined (no digit run that could overflow), and four numbers
// read come back the same from their formatted text.
void CheckPlacement(const std::string& text) {
  std::int32_t read[4] = {-1, -2, -3, -4};
  std::int32_t expected[4] = {-1, -2, -3, -4};
  const int count = ScanPlacement(text, read);
  CHECK(count == Placement(text, expected));
  CHECK(std::equal(read, read + 4, expected));
  std::size_t run = 0;
  std::size_t longest = 0;
  for (const char c : text) longest = std::max(longest, run = (c >= '0' && c <= '9') ? run + 1 : 0);
  if (longest <= 9) {
    int scanned[4] = {-1, -2, -3, -4};
    const int n = std::sscanf(text.c_str(), "%d,%d,%d,%d", &scanned[0], &scanned[1], &scanned[2],
                              &scanned[3]);
    CHECK(count == (n == EOF ? 0 : n));
    CHECK(std::equal(read, read + 4, scanned));
  }
  if (count < 4) return;
  std::int32_t again[4] = {};
  CHECK(ScanPlacement(FormatPlacement(read[0], read[1], read[2], read[3]), again) == 4);
  CHECK(std::equal(read, read + 4, again));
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
    if (raw) CheckPlacement(std::string(Unquoted(*raw)));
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
// for one input in kDiskWriteEvery, half of those with the file hard-linked.
void CheckWrite(TProfileFile& file, const TRequest& request, const TModelFile& before,
                const std::vector<TQuery>& queries, bool onDisk, bool linked) {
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

  // A second name keeps the file where it is: it is then rewritten in place.
  const std::string link = FilePath() + ".link";
  if (linked) CHECK(::link(FilePath().c_str(), link.c_str()) == 0);
  CHECK(file.WriteString(request.Section, request.Key, request.Value) == writable);
  if (linked) CHECK(unlink(link.c_str()) == 0);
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
  CheckWrite(file, request, before, queries, (hash >> 16) % kDiskWriteEvery == 0,
             (hash & 0x200) != 0);
  if (hash % kRoundTripEvery == 0) CheckSaveThenLoad(input, request.File, (hash & 0x100) != 0);
  return 0;
}
