#include "SimControlPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zsim {

namespace {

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
