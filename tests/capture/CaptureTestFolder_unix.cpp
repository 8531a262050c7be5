/*
 * Does the capture tests' file work on POSIX systems: a test makes a folder, builds paths in it,
 * and removes it at the end.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "CaptureTestFolder.h"

std::string MakeCaptureTestFolder() {
  // mkdtemp overwrites the X's in place, so this must be a writable array, and the finished name
  // is read from it.
  char pattern[] = "/tmp/capture-test-XXXXXX";
  return ::mkdtemp(pattern) != nullptr ? std::string(pattern) : std::string();
}

void RemoveCaptureTestFolder(const std::string& folder) {
  // With an error code, a failed removal does not throw out of a test's teardown.
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

bool MakeCaptureTestLink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool CaptureTestPathExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string CaptureTestPath(const std::string& folder, const std::string& name) {
  return folder + "/" + name;
}

std::string ReadCaptureTestFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteCaptureTestFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}
