#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "settings/FileAccess.h"
#include "settings/Settings.h"

namespace {

constexpr const char* kConfigFolderName = "zephyrion-debugger";

std::string ConfigHome() {
  // Relative values are to be ignored, as the XDG base-directory rules say.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* user = getpwuid(geteuid());
    home = (user != nullptr) ? user->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') return {};
  return std::string(home) + "/.config";
}

// mkdir -p; new folders are private to the user.
void MakeFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
    if (slash == std::string::npos) return;
  }
}

}  // namespace

std::string SettingsFilePath(const std::string& exeDir) {
  std::string folder = exeDir;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string beside = (folder == "/" ? folder : folder + "/") + kSettingsFileName;
  // Only the folder decides: a read-only file beside a writable program folder is
  // still the settings file, and its write error is shown at the end.
  if (!folder.empty() && settings::IsWritablePath(folder)) return beside;
  const std::string config = ConfigHome();
  if (config.empty()) return beside;  // nowhere better; a save reports the failure
  const std::string own = config + "/" + kConfigFolderName;
  MakeFolders(own);
  return own + "/" + kSettingsFileName;
}
