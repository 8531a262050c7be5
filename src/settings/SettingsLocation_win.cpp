// initguid.h first: FOLDERID_RoamingAppData is then defined here, not taken from a library.
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "settings/FileAccess.h"
#include "settings/Settings.h"
#include "settings/WidePath_win.h"

namespace {

constexpr const char* kConfigFolderName = "zephyrion-debugger";

// %APPDATA%: the roaming application-data folder, the user's own.
std::string RoamingAppData() {
  PWSTR folder = nullptr;
  std::string path;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_CREATE, nullptr, &folder))) {
    path = platform::Utf8(folder);
  }
  CoTaskMemFree(folder);
  return path;
}

}  // namespace

std::string SettingsFilePath(const std::string& exeDir) {
  std::string folder = exeDir;
  while (folder.size() > 1 && settings::IsSeparator(folder.back())) folder.pop_back();
  // "C:" alone is the drive's current folder; its root is "C:\".
  if (folder.size() == 2 && folder[1] == ':') folder += '\\';
  const bool root = !folder.empty() && settings::IsSeparator(folder.back());
  const std::string beside = (root ? folder : folder + "\\") + kSettingsFileName;
  // Only the folder decides, as on other systems: a read-only file beside a
  // folder we may create in is still the settings file, and its write error is
  // shown at the end. Whether a file can be made there is tried, since the
  // folder's access list decides and the C library's access check ignores it.
  if (!folder.empty() && settings::IsWritablePath(folder)) return beside;
  const std::string appData = RoamingAppData();
  if (appData.empty()) return beside;  // nowhere better; a save reports the failure
  const std::string own = appData + "\\" + kConfigFolderName;
  // The application-data folder exists (KF_FLAG_CREATE); ours takes its access
  // list, which is the user's own.
  CreateDirectoryW(platform::Wide(own).c_str(), nullptr);
  return own + "\\" + kSettingsFileName;
}
