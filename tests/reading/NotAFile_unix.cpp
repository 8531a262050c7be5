/*
 * Supplies the null device, a character device that reads as empty.
 */
#include "NotAFile.h"

QString NotARegularFile() {
  return QStringLiteral("/dev/null");
}
