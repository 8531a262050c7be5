// Arbitrary bytes as a settings file: reading must hold up, and writing one key
// must change the file in exactly one of the allowed ways (that key's line
// replaced, one line added, or its section and line appended) and read back.
// Then the settings themselves: saving the values a file holds, or values made
// from the input, and loading again gives the same values (a text that cannot
// stand on one line keeps what the file had).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "settings/ProfileFile.h"
#include "settings/Settings.h"

namespace {

#define CHECK(condition)                                                          \
  do {                                                                            \
    if (!(condition)) {                                                           \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #condition, __LINE__); \
      std::abort();                                                               \
    }                                                                             \
  } while (false)

struct TTarget {
  const char* Section;
  const char* Key;
};
constexpr TTarget kTargets[] = {
    {"COMMON", "AutoFind"}, {"common", "MAINFORM"}, {"SOURCE", "WLN_DRIVER"}, {"A", "k"},
    {"Fuzz", "Key"},
};
constexpr const char* kValues[] = {"1", "", " spaced ", "\"quoted\"", "120,300,600,450", "x=y"};
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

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
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  CHECK(fd >= 0);
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return bytes;
}

struct TRawLine {
  std::string_view Text;    // without its line end
  std::string_view Ending;  // LF, CR LF, a lone CR, or nothing at the very end
};

std::vector<TRawLine> SplitLines(std::string_view text) {
  std::vector<TRawLine> lines;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      lines.push_back({text, {}});
      break;
    }
    std::size_t next = end + 1;
    if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
    lines.push_back({text.substr(0, end), text.substr(end, next - end)});
    text.remove_prefix(next);
  }
  return lines;
}

std::string_view Trimmed(std::string_view s) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool IsLineOfKey(std::string_view text, std::string_view key) {
  const std::size_t eq = text.find('=');
  return eq != std::string_view::npos && SameNoCase(Trimmed(text.substr(0, eq)), key);
}

// Each line keeps its own line end; only the original's last line may gain the one
// it lacked.
bool SameLine(const std::vector<TRawLine>& before, std::size_t i, const TRawLine& after) {
  const TRawLine& line = before[i];
  if (line.Text != after.Text) return false;
  return line.Ending == after.Ending || (line.Ending.empty() && i + 1 == before.size());
}

std::string EncodedLine(std::string_view key, std::string_view value) {
  const bool quote =
      !value.empty() && (value.front() == ' ' || value.back() == ' ' ||
                         (value.size() >= 2 && value.front() == '"' && value.back() == '"'));
  return std::string(key) + "=" + (quote ? "\"" + std::string(value) + "\"" : std::string(value));
}

void CheckOneLineChanged(std::string_view before, std::string_view after, const TTarget& target,
                         std::string_view value) {
  if (after == before) return;  // the key already held this value: nothing written
  if (before.substr(0, 3) == kByteOrderMark) {
    CHECK(after.substr(0, 3) == kByteOrderMark);
    before.remove_prefix(3);
    after.remove_prefix(3);
  }
  const std::vector<TRawLine> old = SplitLines(before);
  const std::vector<TRawLine> now = SplitLines(after);
  std::size_t i = 0;
  while (i < old.size() && i < now.size() && SameLine(old, i, now[i])) ++i;
  const std::string added = EncodedLine(target.Key, value);

  if (now.size() == old.size()) {  // replaced in place, keeping its line end
    CHECK(i < old.size());
    CHECK(IsLineOfKey(old[i].Text, target.Key) && IsLineOfKey(now[i].Text, target.Key));
    CHECK(old[i].Ending == now[i].Ending);
    for (std::size_t j = i + 1; j < old.size(); ++j) CHECK(SameLine(old, j, now[j]));
  } else if (now.size() == old.size() + 1) {  // one line added
    CHECK(now[i].Text == added && !now[i].Ending.empty());
    for (std::size_t j = i; j < old.size(); ++j) CHECK(SameLine(old, j, now[j + 1]));
  } else {  // section and line appended
    CHECK(now.size() == old.size() + 2 && i == old.size());
    CHECK(now[i].Text == "[" + std::string(target.Section) + "]");
    CHECK(now[i + 1].Text == added && !now[i + 1].Ending.empty());
  }
}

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

bool FitsOnOneLine(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void CheckSaveThenLoad(std::string_view input, bool placementChanged) {
  const std::string& path = FilePath();
  WriteBytes(path, input);
  TProfileFile file(path);
  const TSettingsValues held = ReadSettingsValues(file);
  const TSaveResult kept = SaveSettingsValues(file, held, true);
  CHECK(kept.Ok && kept.RefusedKeys.empty());
  CHECK(SameValues(ReadSettingsValues(TProfileFile(path)), held));

  WriteBytes(path, input);
  TProfileFile again(path);
  const TSettingsValues wanted = ValuesFrom(input);
  const TSaveResult saved = SaveSettingsValues(again, wanted, placementChanged);
  CHECK(saved.Message.empty());
  TSettingsValues expected = wanted;
  std::vector<std::string> refused;
  if (!placementChanged) {
    expected.Placement = held.Placement;
  } else if (!FitsOnOneLine(wanted.Placement) && wanted.Placement != held.Placement) {
    refused.push_back("MainForm");
    expected.Placement = held.Placement;
  }
  if (!FitsOnOneLine(wanted.LastFile) && wanted.LastFile != held.LastFile) {
    refused.push_back("LastFile");
    expected.LastFile = held.LastFile;
  }
  CHECK(saved.RefusedKeys == refused);
  CHECK(saved.Ok == refused.empty());
  CHECK(SameValues(ReadSettingsValues(TProfileFile(path)), expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::uint8_t pick = size > 0 ? data[0] : 0;
  const TTarget& target = kTargets[pick % std::size(kTargets)];
  const std::string_view value = kValues[(pick / std::size(kTargets)) % std::size(kValues)];
  const std::string& path = FilePath();
  WriteBytes(path, input);

  TProfileFile file(path);
  volatile std::size_t sink = 0;
  sink = sink + file.ReadString("COMMON", "MainForm", "").size();
  sink = sink + static_cast<std::size_t>(file.ReadInteger("SOURCE", "TCP", 7));
  sink = sink + (file.ReadBool(target.Section, target.Key, true) ? 1 : 0);

  CHECK(file.WriteString(target.Section, target.Key, value));
  const std::string after = ReadBytes(path);
  CheckOneLineChanged(input, after, target, value);
  CHECK(file.ReadString(target.Section, target.Key, "<none>") == value);
  CHECK(TProfileFile(path).ReadString(target.Section, target.Key, "<none>") == value);

  CheckSaveThenLoad(input, (pick & 0x80) != 0);
  return 0;
}
