/*
 * Answers questions about paths with stat and access, which follow links to their target.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "settings/FileAccess.h"

namespace settings {

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // Goes back over repeated slashes: "a//b" gives "a", and "/b" gives "/".
  std::size_t end = slash;
  while (end > 0 && path[end - 1] == '/') --end;
  return end == 0 ? std::string("/") : path.substr(0, end);
}

bool IsWritablePath(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  // Making a file in a folder takes search permission as well as write permission.
  const int mode = S_ISDIR(st.st_mode) ? (W_OK | X_OK) : W_OK;
  return access(path.c_str(), mode) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (a.empty() || b.empty() || ::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) {
    return false;
  }
  // Inode numbers are unique only within one device, so both must agree.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Advisory locks aside, nothing here keeps a file from being replaced.
bool IsFileInUse(const std::string&) {
  return false;
}

}  // namespace settings
