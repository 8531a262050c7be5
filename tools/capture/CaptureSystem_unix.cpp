/*
 * Supplies the Unix texts about the driver search and stopping, and checks an output path without
 * creating anything. The check stats the path, then tries an existing regular file by opening it,
 * or judges a new name by its folder.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CaptureSystem.h"
#include "settings/FileAccess.h"

const char* DriverLookupText() {
  return "looked beside the program first, then where the dynamic linker looks";
}

const char* StopHelpText() {
  return "  SIGINT and SIGTERM stop the session cleanly (the device's output is stopped and\n"
         "  the device closed); a second signal ends the program at once. SIGHUP opens the\n"
         "  capture file again under its name (after log rotation); a moved or removed\n"
         "  file is noticed without it too, within a second of the next lines.\n";
}

bool CanAppendTo(const std::string& path, std::string& reason) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      reason = S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file";
      return false;
    }
    // O_NONBLOCK keeps the open from waiting should the path be a FIFO by now, and O_NOCTTY keeps
    // a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      reason = std::strerror(errno);
      return false;
    }
    ::close(fd);
    return true;
  }
  if (errno != ENOENT) {
    reason = std::strerror(errno);
    return false;
  }
  const std::string folder = settings::DirectoryOf(path);
  if (::stat(folder.c_str(), &info) != 0) {
    reason = "folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    reason = folder + " is not a folder";
    return false;
  }
  // A new name needs write and search permission on the folder; AT_EACCESS tests the effective
  // user, as open does.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    reason = "folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  return true;
}
