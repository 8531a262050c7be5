/*
 * Supplies the null device by its reserved name, needing no folder.
 */
#include "NotAFile.h"

QString NotARegularFile() {
  return QStringLiteral("NUL");
}
