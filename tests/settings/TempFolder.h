// A private folder per test, with helpers to put bytes in files and take them out.
// Each system has its own (TempFolder_unix.cpp, TempFolder_win.cpp).
#pragma once

#include <string>
#include <vector>

class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::string& Path() const { return FPath; }
  std::string Path(const std::string& name) const;

 private:
  std::string FPath;
};

// Fails the test when the bytes cannot be written.
void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
// Whether the name is taken (a link counts, whether or not it leads anywhere).
bool Exists(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> FolderNames(const std::string& folder);
