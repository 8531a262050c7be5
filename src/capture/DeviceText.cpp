#include "capture/DeviceText.h"

#include <QHash>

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

std::string EncodeDeviceText(const QString& text) {
  static const QHash<char16_t, char> bytes = [] {
    char16_t table[256];
    for (int b = 0; b < 256; ++b) table[b] = static_cast<char16_t>(b);
    FillWindows1251Table(table);
    QHash<char16_t, char> map;
    for (int b = 255; b >= 0; --b) map.insert(table[b], static_cast<char>(b));
    return map;
  }();
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u < 0x80) {
      out += static_cast<char>(u);
      continue;
    }
    const auto found = bytes.constFind(u);
    out += found != bytes.constEnd() ? *found : '?';
  }
  return out;
}
