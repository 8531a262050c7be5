// Arbitrary bytes as a settings file: reading must hold up, and writing one key
// must change the file in exactly one of the allowed ways (that key's line
// replaced, one line added, or its section and line appended) and read back.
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
  std::string_view Text;  // up to the LF; a CR before it stays here
  bool Ended;             // an LF followed
};

std::vector<TRawLine> SplitLines(std::string_view text) {
  std::vector<TRawLine> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back({text, false});
      break;
    }
    lines.push_back({text.substr(0, nl), true});
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string_view WithoutCr(std::string_view s) {
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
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

// The original's last line may gain the line end it lacked (LF or CR LF);
// nothing else may change.
bool SameLine(const std::vector<TRawLine>& before, std::size_t i, const TRawLine& after) {
  const TRawLine& line = before[i];
  if (line.Ended == after.Ended) return line.Text == after.Text;
  return !line.Ended && i + 1 == before.size() &&
         (line.Text == after.Text || line.Text == WithoutCr(after.Text));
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
    CHECK(old[i].Ended == now[i].Ended);
    for (std::size_t j = i + 1; j < old.size(); ++j) CHECK(SameLine(old, j, now[j]));
  } else if (now.size() == old.size() + 1) {  // one line added
    CHECK(WithoutCr(now[i].Text) == added && now[i].Ended);
    for (std::size_t j = i; j < old.size(); ++j) CHECK(SameLine(old, j, now[j + 1]));
  } else {  // section and line appended
    CHECK(now.size() == old.size() + 2 && i == old.size());
    CHECK(WithoutCr(now[i].Text) == "[" + std::string(target.Section) + "]");
    CHECK(WithoutCr(now[i + 1].Text) == added && now[i + 1].Ended);
  }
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
  return 0;
}
