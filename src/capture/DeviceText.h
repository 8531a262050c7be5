// Device text (commands, replies, debug lines) is Windows-1251; it is decoded
// only for display and written to the capture file unchanged.
#pragma once

#include <QString>
#include <cstddef>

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

// Decodes with one decoder made once and shared by every thread.
QString DecodeDeviceText(const char* bytes, std::size_t n);
