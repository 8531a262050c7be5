#include <initguid.h>  // FOLDERID_RoamingAppData defined here rather than taken from a library
// (after initguid.h)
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
    path = settings::Narrow(folder);
  }
  CoTaskMemFree(folder);
  return path;
}

// Every missing folder of the path, from the top; new folders take the access
// list of the one they are made in, which for the application-data folder is
// the user's own.
void MakeFolders(const std::string& path) {
  for (std::size_t at = 0; at != std::string::npos;) {
    at = path.find_first_of("\\/", at + 1);
    const std::wstring part = settings::Widen(path.substr(0, at));
    if (part.empty()) return;
    if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS &&
        GetLastError() != ERROR_ACCESS_DENIED) {
      return;  // a drive ("C:") gives ERROR_ACCESS_DENIED and is passed over
    }
  }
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
  MakeFolders(own);
  return own + "\\" + kSettingsFileName;
}
