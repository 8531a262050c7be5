#include "capture/DeviceText.h"

#include <QByteArrayView>
#include <QStringDecoder>

TDeviceTextDecoder::TDeviceTextDecoder() {
  QStringDecoder codec("windows-1251", QStringConverter::Flag::Stateless);
  FHasCodec = codec.isValid();
  for (int b = 0; b < 256; ++b) {
    // Without the codec (a Qt built without ICU) Latin-1 keeps every byte visible.
    FTable[b] = static_cast<char16_t>(b);
    if (!FHasCodec) continue;
    const char byte = static_cast<char>(b);
    const QString one = codec.decode(QByteArrayView(&byte, 1));
    if (one.size() == 1) FTable[b] = one.at(0).unicode();
  }
}

QString TDeviceTextDecoder::Decode(const char* bytes, std::size_t n) const {
  if (bytes == nullptr || n == 0) return QString();
  QString text(static_cast<qsizetype>(n), Qt::Uninitialized);
  char16_t* out = reinterpret_cast<char16_t*>(text.data());
  for (std::size_t i = 0; i < n; ++i) out[i] = FTable[static_cast<unsigned char>(bytes[i])];
  return text;
}

QString DecodeDeviceText(const char* bytes, std::size_t n) {
  static const TDeviceTextDecoder decoder;
  return decoder.Decode(bytes, n);
}
