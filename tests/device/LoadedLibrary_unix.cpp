/*
 * Probes with RTLD_NOLOAD, then drops the reference that a successful dlopen takes.
 */
#include <dlfcn.h>

#include "LoadedLibrary.h"

bool IsLibraryLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}
