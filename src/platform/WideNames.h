// Windows only: the project holds file names as UTF-8 and gives the system UTF-16, through
// the wide calls (a narrow name would be read in the ANSI code page).
#pragma once

#include <string>

namespace platform {

// Empty for empty or invalid input.
std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);

}  // namespace platform
