/*
 * Looks the module up by its backslashed path; GetModuleHandleW adds no reference to release.
 */
#include <windows.h>

#include "LoadedLibrary.h"
#include "platform/WideNames.h"

bool IsLibraryLoaded(const std::string& path) {
  std::wstring name = platform::Wide(path);
  for (wchar_t& c : name)
    if (c == L'/') c = L'\\';
  return !name.empty() && ::GetModuleHandleW(name.c_str()) != nullptr;
}
