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

// The file name of the driver library.
inline constexpr const char* kDriverFileName = "libftd2xx.so";

// Loads the driver: first the file beside the program (programDir, with or without
// a trailing separator), then whatever the dynamic linker finds by name. Resolves the
// 17 entry points in their fixed order; at the first one missing the library is
// released again and null is returned, so no entry point of it is ever called.
std::unique_ptr<TDriverModule> LoadDriver(const std::string& programDir);
