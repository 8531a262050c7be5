/*
 * Turns device bytes into display text through a table that the constructor fills and decoding
 * only reads.
 */
#include "capture/DeviceText.h"

TDeviceTextDecoder::TDeviceTextDecoder() {
  // Without the codec Latin-1 keeps every byte visible.
  for (int b = 0; b < 256; ++b) FTable[b] = static_cast<char16_t>(b);
  FHasCodec = FillWindows1251Table(FTable);
}

QString TDeviceTextDecoder::Decode(const char* bytes, std::size_t n) const {
  if (bytes == nullptr || n == 0) return QString();
  QString text(static_cast<qsizetype>(n), Qt::Uninitialized);
  char16_t* out = reinterpret_cast<char16_t*>(text.data());
  // Without the cast, bytes from 0x80 up would index below the table where char is signed; 0xC0
  // must read entry 192.
  for (std::size_t i = 0; i < n; ++i) out[i] = FTable[static_cast<unsigned char>(bytes[i])];
  return text;
}

QString DecodeDeviceText(const char* bytes, std::size_t n) {
  static const TDeviceTextDecoder decoder;
  return decoder.Decode(bytes, n);
}
