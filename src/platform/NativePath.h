// File names as the user's system writes them, for every text that shows one: inside the
// program names keep Qt's forward slashes, which Windows takes too, but a name shown there
// with them, or with both kinds at once, reads as no name of that system.
#pragma once

#include <QDir>
#include <QString>
#include <algorithm>
#include <string>

namespace platform {

inline QString NativePath(const QString& path) {
  return QDir::toNativeSeparators(path);
}

// UTF-8 bytes, or a Linux name's bytes whatever they are: only '/' changes, and only where
// the system's separator differs ('/' never stands inside a UTF-8 sequence).
inline std::string NativePath(std::string path) {
  const char separator = QDir::separator().toLatin1();
  if (separator != '/') std::replace(path.begin(), path.end(), '/', separator);
  return path;
}

}  // namespace platform
