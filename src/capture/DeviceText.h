// Device text (commands, replies, debug lines) is Windows-1251; it is decoded
// only for display and written to the capture file unchanged.
#pragma once

#include <QString>
#include <QStringDecoder>
#include <cstddef>

class TDeviceTextDecoder {
 public:
  TDeviceTextDecoder();

  // Each call decodes its bytes on their own; nothing carries over between calls.
  QString Decode(const char* bytes, std::size_t n);

  // False when the platform has no Windows-1251 codec and Latin-1 stands in.
  bool HasCodec() const { return FDecoder.isValid(); }

 private:
  QStringDecoder FDecoder;
};

// Decodes with one decoder per thread, so no decoder is built per line.
QString DecodeDeviceText(const char* bytes, std::size_t n);
