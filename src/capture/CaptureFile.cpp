// What is the same on every system about the capture file.
#include "capture/CaptureFile.h"

#include <cerrno>

TCaptureResult ProbeCaptureFile(const std::string& path) {
  if (path.empty()) return {TCaptureStatus::OpenFailed, ENOENT};
  TOpenedCapture opened;
  const TCaptureResult open = OpenCaptureForAppend(path, opened, false);
  if (open) {
    CloseCapture(opened.Handle);
    return {};
  }
  if (open.Error != ENOENT) return open;
  // Not there yet: the first record makes it, when its folder takes new files.
  const int folder = CaptureFolderError(path);
  if (folder != 0) return {TCaptureStatus::OpenFailed, folder};
  return {};
}
