// Device text (commands, replies, debug lines) is Windows-1251; it is decoded
// only for display and written to the capture file unchanged.
#pragma once

#include <QString>
#include <cstddef>
#include <string>

class TDeviceTextDecoder {
 public:
  TDeviceTextDecoder();

  // Each call decodes its bytes on their own; nothing carries over between calls.
  QString Decode(const char* bytes, std::size_t n) const;

  // False when the platform has no Windows-1251 codec and Latin-1 stands in.
  bool HasCodec() const { return FHasCodec; }

 private:
  // A single-byte code: each byte stands for one character of its own. The codec
  // fills the table once, so a line costs a table look-up a byte and no codec call.
  char16_t FTable[256];
  bool FHasCodec = false;
};

// Puts each byte's character into the table through the system's Windows-1251 codec (ICU's
// on Linux, the system's code page 1251 on Windows). False, the table untouched, without one;
// a byte the codec has no character for keeps its entry.
bool FillWindows1251Table(char16_t (&table)[256]);

// Decodes with one decoder made once and shared by every thread.
QString DecodeDeviceText(const char* bytes, std::size_t n);

// The program's own text in the device's code, for a log of device lines: a character
// the code has no byte for becomes '?'.
std::string EncodeDeviceText(const QString& text);
