// The capture file: one record per debug line, appended, the file opened and
// closed again for every line.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

// At most this many line bytes go into one record (1022 in practice).
inline constexpr std::size_t kMaxCaptureLine = 1024;

// "DD-MM-YYYY HH:NN:SS ": 20 bytes for a normalised local time, the final blank
// separating the timestamp from the line.
std::string FormatCaptureTimestamp(const std::tm& local);

// Appends "<timestamp><line>\r\n" to the file at path (UTF-8 bytes), creating it
// when missing and never truncating it. The line is taken up to its first zero
// byte, at most kMaxCaptureLine bytes. False only when the file cannot be opened
// (an empty path included); the write's outcome is not examined.
bool AppendCaptureRecord(const std::string& path, const char* line, std::size_t length);
