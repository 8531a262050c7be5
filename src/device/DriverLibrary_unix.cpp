/*
 * Loads the driver through the dynamic linker, trying the program's folder before the linker's own
 * search.
 */
#include <dlfcn.h>
#include <unistd.h>

#include "device/DriverBinding.h"
#include "device/DriverLibrary.h"

const char kDriverFileName[] = "libftd2xx.so";

namespace driverlib {

void* Open(const std::string& programDir) {
  if (!programDir.empty()) {
    std::string beside = programDir;
    if (beside.back() != '/') beside += '/';
    beside += kDriverFileName;
    if (access(beside.c_str(), F_OK) == 0) {
      // RTLD_NOW makes a library with unresolved symbols fail here, so the search moves on to the
      // system's copy.
      if (void* lib = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL)) return lib;
    }
  }
  return dlopen(kDriverFileName, RTLD_NOW | RTLD_LOCAL);
}

void* Symbol(void* library, const char* name) { return dlsym(library, name); }

void Close(void* library) { dlclose(library); }

}  // namespace driverlib
