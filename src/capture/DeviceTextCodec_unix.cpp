/*
 * Fills the decoding table by passing each byte value through Qt's codec on its own.
 */
#include <QByteArrayView>
#include <QStringDecoder>

#include "capture/DeviceText.h"

bool FillWindows1251Table(char16_t (&table)[256]) {
  QStringDecoder codec("windows-1251", QStringConverter::Flag::Stateless);
  if (!codec.isValid()) return false;
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    const QString one = codec.decode(QByteArrayView(&byte, 1));
    // Any result other than exactly one UTF-16 unit leaves the caller's entry standing.
    if (one.size() == 1) table[b] = one.at(0).unicode();
  }
  return true;
}
