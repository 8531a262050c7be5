#include "capture/DeviceText.h"

#include <QByteArrayView>

TDeviceTextDecoder::TDeviceTextDecoder()
    : FDecoder("windows-1251", QStringConverter::Flag::Stateless) {}

QString TDeviceTextDecoder::Decode(const char* bytes, std::size_t n) {
  if (bytes == nullptr || n == 0) return QString();
  const QByteArrayView view(bytes, static_cast<qsizetype>(n));
  // Without the codec (a Qt built without ICU) Latin-1 keeps every byte visible.
  if (!FDecoder.isValid()) return QString::fromLatin1(view);
  return FDecoder.decode(view);
}

QString DecodeDeviceText(const char* bytes, std::size_t n) {
  thread_local TDeviceTextDecoder decoder;
  return decoder.Decode(bytes, n);
}
