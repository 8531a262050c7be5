// The device's firmware version: the reply to "FL_READ_VERSION$" parsed into
// name, version number and suffix, and its display form.
#pragma once

#include <cstdint>
#include <string>

class TFirmwareVersion {
 public:
  TFirmwareVersion() { Reset(); }

  void Reset();

  // Parses the text up to its first zero byte. True when it is a version reply;
  // then the fields describe it. A failed parse leaves the fields as they were.
  bool Parse(const char* zeroTerminated);

  // The display form of the last successful Parse.
  std::string Format() const;

  // The text up to its first zero byte is "Unknown", alone or followed by line
  // ends only (CR, LF).
  static bool IsUnknownReply(const char* zeroTerminated);

  std::string Name;           // text before the first "-"; "unk" for the "Unknown" reply
  std::string Suffix;         // what follows the numbers, trimmed
  std::uint16_t Version = 0;  // major * 100 + minor, modulo 65536
};
