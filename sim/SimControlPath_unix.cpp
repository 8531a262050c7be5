/*
 * Chooses the socket's path from the environment and the file system. The first place that
 * qualifies wins, and only the last one creates a folder. An unsuitable runtime folder is passed
 * over silently, while an unsuitable temporary folder is an error.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "SimControlPath.h"

namespace zsim {

namespace {

// lstat judges a link itself, so a link fails S_ISDIR wherever it points. Mode 0700 passes; 0750
// does not.
bool IsPrivateFolder(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & 077) == 0;
}

}  // namespace

std::string ControlSocketPath(std::string& error) {
  if (const char* path = std::getenv("ZEPHYRION_SIM_SOCKET"); path != nullptr && *path != '\0')
    return path;
  // The tool's own runtime folder: the same rules as its named mutexes.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && *runtime == '/' && IsPrivateFolder(runtime))
    return std::string(runtime) + "/" + kSocketName;

  const char* tmp = std::getenv("TMPDIR");
  std::string folder = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  folder += "/zephyrion-" + std::to_string(geteuid());
  const bool created = mkdir(folder.c_str(), 0700) == 0;
  // EEXIST is no failure yet: the check below decides whether the existing folder will do.
  if (!created && errno != EEXIST) {
    error = folder + ": " + std::strerror(errno);
    return {};
  }
  if (created) chmod(folder.c_str(), 0700);  // the umask may have narrowed it
  if (!IsPrivateFolder(folder)) {
    error = folder + ": not a private folder of this user";
    return {};
  }
  return folder + "/" + kSocketName;
}

}  // namespace zsim
