#include "SimControlPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zsim {

std::string ControlSocketPath(std::string& error) {
  if (const char* path = std::getenv("ZEPHYRION_SIM_SOCKET"); path != nullptr && *path != '\0')
    return path;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
    return std::string(runtime) + "/" + kSocketName;

  const std::string folder = "/tmp/zephyrion-" + std::to_string(getuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = folder + ": " + std::strerror(errno);
    return {};
  }
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) {
    error = folder + ": " + std::strerror(errno);
    return {};
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 077) != 0) {
    error = folder + ": not a private folder of this user";
    return {};
  }
  return folder + "/" + kSocketName;
}

std::string DecodeEscapes(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      bytes += text[i];
      continue;
    }
    const char c = text[++i];
    switch (c) {
      case 'r':
        bytes += '\r';
        break;
      case 'n':
        bytes += '\n';
        break;
      case 't':
        bytes += '\t';
        break;
      case '0':
        bytes += '\0';
        break;
      case '\\':
        bytes += '\\';
        break;
      case 'x': {
        const std::string hex = text.substr(i + 1, 2);
        if (hex.size() == 2 && std::isxdigit(static_cast<unsigned char>(hex[0])) &&
            std::isxdigit(static_cast<unsigned char>(hex[1]))) {
          bytes += static_cast<char>(std::stoi(hex, nullptr, 16));
          i += 2;
        } else {
          bytes += "\\x";
        }
        break;
      }
      default:
        bytes += '\\';
        bytes += c;
    }
  }
  return bytes;
}

}  // namespace zsim
