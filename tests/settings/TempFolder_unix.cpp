/*
 * Creates and clears away a private temporary folder and gives the tests raw access to files
 * through the standard streams and POSIX calls. The constructor fixes FPath, Path builds names
 * below it, and the destructor removes the tree; the free functions take full paths and share no
 * state.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "TempFolder.h"

// mkdtemp fills in the X characters in place, hence the writable pattern. If it fails, FPath stays
// empty and the destructor does nothing.
TTempFolder::TTempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zephyrion-settings-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) FPath = pattern;
}

TTempFolder::~TTempFolder() {
  if (FPath.empty()) return;
  // Tests make folders read-only; give write access back so everything can go.
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(FPath, ec)) {
    // Runs before the iterator steps into the folder, so a locked one becomes readable in time.
    if (entry.is_directory(ec)) chmod(entry.path().c_str(), 0700);
  }
  chmod(FPath.c_str(), 0700);
  std::filesystem::remove_all(FPath, ec);
}

std::string TTempFolder::Path(const std::string& name) const {
  return FPath + "/" + name;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // ASSERT_TRUE returns from this function only; the calling test goes on.
  ASSERT_TRUE(out.good()) << path;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}
