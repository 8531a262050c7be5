/*
 * Decodes with one MultiByteToWideChar call into a buffer of one unit per byte, enough for a
 * single-byte code page.
 */
#include <windows.h>

#include "SystemCodec.h"

QString SystemWindows1251(const std::string& bytes) {
  const int n = static_cast<int>(bytes.size());
  std::wstring wide(bytes.size(), L'\0');
  const int made = ::MultiByteToWideChar(1251, 0, bytes.data(), n, wide.data(), n);
  return QString::fromWCharArray(wide.data(), made);
}
