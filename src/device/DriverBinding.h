// Binding of the D2XX driver library at run time. This is the one place that
// resolves the driver's symbols.
#pragma once

#include <memory>
#include <string>

#include "device/D2xx.h"

// The bound library. It is kept for the life of the process and never released:
// the process end unloads it.
struct TDriverModule {
  void* Library = nullptr;
  TD2xxApi Api;
};

// The file name of the driver library: "ftd2xx.dll" on Windows, "libftd2xx.so" on Linux.
extern const char kDriverFileName[];

// Loads the driver: first the file beside the program (programDir, with or without a
// trailing separator), then the system's own: on Windows the one in the system folder
// (never the current folder nor PATH), on Linux whatever the dynamic linker finds by
// name. Resolves the
// 17 entry points in their fixed order; at the first one missing the library is
// released again and null is returned, so no entry point of it is ever called.
std::unique_ptr<TDriverModule> LoadDriver(const std::string& programDir);
