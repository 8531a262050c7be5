/*
 * Turns a dotted version text into numbers; "2.7" gives 2, 7 and 0.
 */
#include "platform/ProgramVersion.h"

#include <cstdio>

namespace platform {

TAppVersion ScanFileVersion(const std::string& text) {
  unsigned major = 0, minor = 0, release = 0;
  (void)std::sscanf(text.c_str(), "%u.%u.%u", &major, &minor, &release);
  return {major, minor, release};
}

}  // namespace platform
