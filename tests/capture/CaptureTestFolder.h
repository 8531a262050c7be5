// The system's side of the capture file tests: a private folder, links, and
// whether a name exists.
#pragma once

#include <string>

// A new empty folder of the test's own; empty when none could be made.
std::string MakeCaptureTestFolder();
// Removes the folder and everything in it.
void RemoveCaptureTestFolder(const std::string& folder);
// A symbolic link at `link` to `target`; false where links cannot be made.
bool MakeCaptureTestLink(const std::string& target, const std::string& link);
bool CaptureTestPathExists(const std::string& path);
// "name" in the folder, with the system's separator.
std::string CaptureTestPath(const std::string& folder, const std::string& name);
std::string ReadCaptureTestFile(const std::string& path);
void WriteCaptureTestFile(const std::string& path, const std::string& bytes);
