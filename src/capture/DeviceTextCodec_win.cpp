#include <windows.h>

#include "capture/DeviceText.h"

// Code page 1251 by number, not the system's ANSI code page: the device speaks
// Windows-1251 whatever the language of the PC it is attached to.
bool FillWindows1251Table(char16_t (&table)[256]) {
  if (!::IsValidCodePage(1251)) return false;
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    wchar_t one = 0;
    // The one byte in 1251 with no character (0x98) fails here and keeps its entry.
    if (::MultiByteToWideChar(1251, MB_ERR_INVALID_CHARS, &byte, 1, &one, 1) == 1)
      table[b] = static_cast<char16_t>(one);
  }
  return true;
}
