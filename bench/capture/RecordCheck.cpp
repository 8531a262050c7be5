/*
 * Reads a capture back and judges it line by line. CheckRecords builds the expected prefix and
 * length for the form, tests each line in the range against them, then compares its sequence
 * number with that of the last well-formed line. The counts gather in a TRecordCheck, which Text
 * turns into one line for the report.
 */
#include "RecordCheck.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

constexpr std::size_t kBodyBytes = 38;  // the device's line without CR LF

// 'D' stands for a digit, anything else for itself.
bool Matches(const std::string& text, std::size_t at, const char* pattern) {
  for (std::size_t i = 0; pattern[i] != '\0'; ++i, ++at) {
    // Text that runs out before the pattern does is a mismatch, so short lines are rejected here
    // without reading past their end.
    if (at >= text.size()) return false;
    const auto c = static_cast<unsigned char>(text[at]);
    if (pattern[i] == 'D' ? std::isdigit(c) == 0 : text[at] != pattern[i]) return false;
  }
  return true;
}

const char* Prefix(TRecordForm form) {
  switch (form) {
    case TRecordForm::Capture:
      return "DD-DD-DDDD DD:DD:DD ";
    case TRecordForm::Tio:
      return "[DD:DD:DD.DDD] ";
    case TRecordForm::Raw:
      break;
  }
  return "";
}

}  // namespace

std::int64_t CountLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 16);
  std::int64_t lines = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize n = in.gcount();
    for (std::streamsize i = 0; i < n; ++i) lines += buffer[static_cast<std::size_t>(i)] == '\n';
  }
  return lines;
}

std::string TRecordCheck::Text() const {
  char text[160];
  if (Records == 0) return "no records";
  std::snprintf(text, sizeof text, "%s %lld records, seq %lld..%lld", Clean() ? "ok" : "BAD",
                static_cast<long long>(Records), static_cast<long long>(FirstSeq),
                static_cast<long long>(LastSeq));
  std::string result = text;
  if (Lost > 0) result += ", " + std::to_string(Lost) + " lost";
  if (Doubled > 0) result += ", " + std::to_string(Doubled) + " doubled or back";
  if (Malformed > 0) result += ", " + std::to_string(Malformed) + " malformed: \"" + FirstBad + "\"";
  return result;
}

TRecordCheck CheckRecords(const std::string& path, TRecordForm form, std::int64_t from,
                          std::int64_t to) {
  TRecordCheck check;
  std::ifstream in(path, std::ios::binary);
  const std::string prefix = Prefix(form);
  // getline removes the LF but leaves the CR, hence the extra byte: 20 + 38 + 1 = 59 for Capture,
  // 15 + 38 + 1 = 54 for Tio, 38 for Raw.
  const std::size_t length = prefix.size() + kBodyBytes + (form == TRecordForm::Raw ? 0 : 1);
  std::string line;
  for (std::int64_t index = 0; index < to && std::getline(in, line); ++index) {
    if (index < from) continue;
    ++check.Records;
    const bool ended = form == TRecordForm::Raw || (!line.empty() && line.back() == '\r');
    if (line.size() != length || !ended || !Matches(line, 0, prefix.c_str()) ||
        !Matches(line, prefix.size(), "DDDDDDDD [")) {
      if (check.Malformed++ == 0) {
        check.FirstBad = line.substr(0, 80);
        for (char& c : check.FirstBad)
          if (static_cast<unsigned char>(c) < 0x20) c = '?';
      }
      // LastSeq stays as it was, so a malformed line also shows up as a gap: 10, bad, 12 counts
      // one malformed and one lost.
      continue;
    }
    // Matches has already found eight digits here, so stoll can neither throw nor overflow.
    const std::int64_t seq = std::stoll(line.substr(prefix.size(), 8));
    if (check.LastSeq >= 0) {
      // From 10 to 14 the numbers 11, 12 and 13 are missing: 14 - 10 - 1 = 3.
      if (seq > check.LastSeq + 1) check.Lost += seq - check.LastSeq - 1;
      if (seq <= check.LastSeq) ++check.Doubled;
    }
    if (check.FirstSeq < 0) check.FirstSeq = seq;
    // Also moves back after a lower number, so 10, 8, 9 counts one step back and not two.
    check.LastSeq = seq;
  }
  return check;
}
