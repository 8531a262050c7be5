#include "protocol/FirmwareVersion.h"

#include <cstring>
#include <string_view>

namespace {

bool IsScanSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// One "%d" conversion by scanf's rules: leading white space, an optional sign,
// then decimal digits. Digits beyond 32 bits wrap around (scanf leaves this
// undefined; wrapping keeps the version arithmetic modulo 65536 well defined).
bool ScanInt(std::string_view text, std::size_t& pos, std::uint32_t& value) {
  while (pos < text.size() && IsScanSpace(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  if (pos >= text.size() || !IsDigit(text[pos])) return false;
  std::uint32_t magnitude = 0;
  while (pos < text.size() && IsDigit(text[pos])) {
    magnitude = magnitude * 10u + static_cast<std::uint32_t>(text[pos] - '0');
    ++pos;
  }
  value = negative ? 0u - magnitude : magnitude;
  return true;
}

// "%d.%d": the "." must follow the first number directly.
bool ScanVersion(std::string_view text, std::uint32_t& major, std::uint32_t& minor) {
  std::size_t pos = 0;
  if (!ScanInt(text, pos, major)) return false;
  if (pos >= text.size() || text[pos] != '.') return false;
  ++pos;
  return ScanInt(text, pos, minor);
}

bool IsBlankOrControl(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

}  // namespace

void TFirmwareVersion::Reset() {
  Name.clear();
  Suffix.clear();
  Version = 0;
}

bool TFirmwareVersion::IsUnknownReply(const char* zeroTerminated) {
  if (zeroTerminated == nullptr) return false;
  std::string_view text(zeroTerminated, std::strlen(zeroTerminated));
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  return text == "Unknown";
}

bool TFirmwareVersion::Parse(const char* zeroTerminated) {
  if (zeroTerminated == nullptr) return false;
  const std::string_view text(zeroTerminated, std::strlen(zeroTerminated));

  // A device sends it with its line end like every other reply.
  if (IsUnknownReply(zeroTerminated)) {
    Name = "unk";
    Version = 1;
    return true;
  }

  const std::size_t dash = text.find('-');
  const std::string_view name =
      dash == std::string_view::npos ? std::string_view{} : text.substr(0, dash);
  std::string_view rest = dash == std::string_view::npos ? text : text.substr(dash + 1);
  if (name.empty()) return false;

  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  if (!ScanVersion(rest, major, minor)) return false;

  // Only the leading digits and dots go; a sign or a blank before the numbers
  // stops the stripping, so the whole rest becomes the suffix then.
  while (!rest.empty() && (IsDigit(rest.front()) || rest.front() == '.')) rest.remove_prefix(1);
  while (!rest.empty() && IsBlankOrControl(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && IsBlankOrControl(rest.back())) rest.remove_suffix(1);

  Name.assign(name);
  Version = static_cast<std::uint16_t>(major * 100u + minor);
  Suffix.assign(rest);
  return true;
}

std::string TFirmwareVersion::Format() const {
  if (Name == "unk") return "Empty";
  std::string text = Name;
  text += '-';
  text += std::to_string(Version / 100);
  text += '.';
  text += std::to_string(Version % 100);
  text += Suffix;
  return text;
}
