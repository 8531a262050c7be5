// Whether a folder is one that a file dialog may open and the settings may keep: a folder
// of a file system that holds files (a disk, removable media, a RAM disk, a network
// share). Not one of the system's own (/proc, /sys and their kind on Linux; the device
// namespace on Windows), whose entries look like files and may block whoever reads them
// for good (/proc/kmsg) or act on being read.
#pragma once

#include <string>

namespace platform {

// `path` in UTF-8. False for a missing path, or one that leads to no folder.
bool IsRegularFolder(const std::string& path);

}  // namespace platform
