// What the capture says and checks differently per system: the driver library's
// name, how a stop is asked for, and whether the output file can be used.
#pragma once

#include <string>

// Where the driver library is looked for, for the message when it is not found.
const char* DriverLookupText();
// The help text's lines on how to stop the capture from outside.
const char* StopHelpText();

// Whether `path` (UTF-8) can be opened for appending without creating anything: an
// existing regular file we may write, or a new name in a folder we may write.
// `reason` says why not.
bool CanAppendTo(const std::string& path, std::string& reason);
