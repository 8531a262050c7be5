// Version replies from the device are arbitrary bytes: parse them, format what
// parses, and hold the result against scanf where scanf's behaviour is defined.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "protocol/FirmwareVersion.h"

namespace {

// scanf's "%d" is undefined on overflow; compare only where no digit run could overflow.
bool HasLongDigitRun(std::string_view text) {
  std::size_t run = 0;
  for (const char c : text) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run > 9) return true;
  }
  return false;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reply buffer always carries a zero byte after the bytes read.
  std::string reply(reinterpret_cast<const char*>(data), size);
  const std::string_view text(reply.c_str());  // up to the first zero byte

  TFirmwareVersion firmware;
  const bool parsed = firmware.Parse(reply.c_str());

  const std::size_t dash = text.find('-');
  const bool unknown = text == "Unknown";
  if (!unknown && dash != std::string_view::npos && dash > 0 && !HasLongDigitRun(text)) {
    const std::string rest(text.substr(dash + 1));
    int major = 0;
    int minor = 0;
    const bool scanned = std::sscanf(rest.c_str(), "%d.%d", &major, &minor) == 2;
    Check(parsed == scanned);
    if (scanned) {
      const auto expected = static_cast<std::uint16_t>(static_cast<std::uint32_t>(major) * 100u +
                                                       static_cast<std::uint32_t>(minor));
      Check(firmware.Version == expected);
    }
  }
  if (!unknown && (dash == std::string_view::npos || dash == 0)) Check(!parsed);
  if (!parsed) return 0;

  const std::string shown = firmware.Format();
  if (unknown || firmware.Name == "unk") {
    Check(shown == "Empty");
    return 0;
  }
  Check(!firmware.Name.empty() && firmware.Name.find('-') == std::string::npos);
  Check(text.substr(0, firmware.Name.size()) == firmware.Name);
  Check(text.find(firmware.Suffix, dash + 1) != std::string_view::npos);
  if (!firmware.Suffix.empty()) {
    Check(static_cast<unsigned char>(firmware.Suffix.front()) > 32);
    Check(static_cast<unsigned char>(firmware.Suffix.back()) > 32);
  }
  // Name, "-", at most three digits, ".", at most two digits, suffix.
  Check(shown.size() <= firmware.Name.size() + firmware.Suffix.size() + 7);
  Check(shown.size() < text.size() + 7);
  Check(shown.compare(0, firmware.Name.size() + 1, firmware.Name + "-") == 0);
  return 0;
}
