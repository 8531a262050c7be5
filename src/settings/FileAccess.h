// File-system questions the settings code asks before it writes.
#pragma once

#include <string>

namespace settings {

// The folder part of a path, without a trailing separator ("." for a bare name).
std::string DirectoryOf(const std::string& path);

// Whether we may write there. Besides the system's own answer, an entry without
// any write permission bit counts as read-only even for the superuser, the way
// a read-only file or folder behaves for every user on other desktops.
bool IsWritablePath(const std::string& path);

// Whether both names lead to one existing file (a link, another name or another
// spelling of it); false when either is missing.
bool SameFile(const std::string& a, const std::string& b);

// Whether another program holds the file open in a way that keeps it from being
// replaced or rewritten. Only Windows has such sharing modes; elsewhere false.
bool IsFileInUse(const std::string& path);

}  // namespace settings
