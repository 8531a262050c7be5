/*
 * Decodes the bytes with a stateless QStringDecoder created for each call.
 */
#include <QStringDecoder>

#include "SystemCodec.h"

QString SystemWindows1251(const std::string& bytes) {
  QStringDecoder codec("windows-1251", QStringConverter::Flag::Stateless);
  return codec.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}
