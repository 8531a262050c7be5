// A driver library that lacks most entry points. Any call into it is a fault:
// the binding must release it without calling anything.
#include <cstdlib>

#include "FtExport.h"

#define EXPORT extern "C" FTAPI_VISIBLE

EXPORT int FT_ListDevices(void*, void*, unsigned) {
  std::abort();
}
EXPORT int FT_Open(int, void**) {
  std::abort();
}
EXPORT int FT_Close(void*) {
  std::abort();
}
EXPORT int FT_ResetDevice(void*) {
  std::abort();
}
EXPORT int FT_Purge(void*, unsigned) {
  std::abort();
}
EXPORT int FT_Read(void*, void*, unsigned, unsigned*) {
  std::abort();
}
// FT_Write is missing.
