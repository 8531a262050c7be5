// Version replies from the device are arbitrary bytes. Each one is parsed and,
// when it parses, its fields and display form are held against a model of the
// reply grammar and the display rules written here from scratch; the model's
// number scan is in turn held against scanf wherever scanf's result is defined.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "protocol/FirmwareVersion.h"

namespace {

struct TExpected {
  bool Parses = false;
  bool Unknown = false;  // the "Unknown" reply: the suffix plays no part
  std::string Name;
  std::uint16_t Version = 0;
  std::string Suffix;
  std::string Shown;
};

bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One "%d" by scanf's rules, its value kept modulo 65536 (all the version keeps).
bool ScanNumber(std::string_view text, std::size_t& at, std::uint16_t& value) {
  while (at < text.size() && IsCSpace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  const std::size_t first = at;
  unsigned modulo = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    modulo = (modulo * 10 + static_cast<unsigned>(text[at] - '0')) % 65536;
  }
  if (at == first) return false;
  value = static_cast<std::uint16_t>(negative ? (65536 - modulo) % 65536 : modulo);
  return true;
}

TExpected Model(std::string_view text) {
  TExpected e;
  std::string_view bare = text;
  while (!bare.empty() && (bare.back() == '\r' || bare.back() == '\n')) bare.remove_suffix(1);
  if (bare == "Unknown") {
    e.Parses = e.Unknown = true;
    e.Name = "unk";
    e.Version = 1;
    e.Shown = "Empty";
    return e;
  }
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos || dash == 0) return e;
  const std::string_view rest = text.substr(dash + 1);
  std::size_t at = 0;
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  if (!ScanNumber(rest, at, major) || at >= rest.size() || rest[at] != '.') return e;
  ++at;
  if (!ScanNumber(rest, at, minor)) return e;

  e.Parses = true;
  e.Name = std::string(text.substr(0, dash));
  e.Version = static_cast<std::uint16_t>((major * 100u + minor) % 65536u);
  std::size_t from = rest.find_first_not_of("0123456789.");
  std::size_t to = rest.size();
  while (from < to && static_cast<unsigned char>(rest[from]) <= 32) ++from;
  while (to > from && static_cast<unsigned char>(rest[to - 1]) <= 32) --to;
  if (from < to) e.Suffix = std::string(rest.substr(from, to - from));
  if (e.Name == "unk") {
    e.Shown = "Empty";
  } else {
    char numbers[16];
    std::snprintf(numbers, sizeof numbers, "-%u.%u", e.Version / 100u, e.Version % 100u);
    e.Shown = e.Name + numbers + e.Suffix;
  }
  return e;
}

// scanf's "%d" is undefined on overflow; it is asked only where no digit run could overflow.
void CheckModelAgainstScanf(std::string_view text, const TExpected& e) {
  const std::size_t dash = text.find('-');
  if (e.Unknown || dash == std::string_view::npos || dash == 0) return;
  std::size_t run = 0;
  for (const char c : text) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run > 9) return;
  }
  const std::string rest(text.substr(dash + 1));
  int major = 0;
  int minor = 0;
  const bool scanned = std::sscanf(rest.c_str(), "%d.%d", &major, &minor) == 2;
  CHECK(scanned == e.Parses);
  if (scanned) {
    CHECK(e.Version == static_cast<std::uint16_t>(static_cast<std::uint32_t>(major) * 100u +
                                                  static_cast<std::uint32_t>(minor)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reply buffer always carries a zero byte after the bytes read.
  const std::string reply(reinterpret_cast<const char*>(data), size);
  const std::string_view text(reply.c_str());  // up to the first zero byte
  const TExpected e = Model(text);
  CheckModelAgainstScanf(text, e);

  // A reply with a suffix first: a parse must replace it, and a failed one keep it.
  TFirmwareVersion firmware;
  CHECK(firmware.Parse("OLD-1.0 x\r\n"));
  CHECK(firmware.Parse(reply.c_str()) == e.Parses);
  if (!e.Parses) {
    CHECK(firmware.Name == "OLD" && firmware.Version == 100 && firmware.Suffix == "x");
    CHECK(firmware.Format() == "OLD-1.0x");
    return 0;
  }
  CHECK(firmware.Name == e.Name);
  CHECK(firmware.Version == e.Version);
  if (!e.Unknown) CHECK(firmware.Suffix == e.Suffix);
  CHECK(firmware.Format() == e.Shown);
  return 0;
}
