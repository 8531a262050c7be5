// The command line of zephyrion-capture: what it takes, what it refuses, and the
// exit codes it ends with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/MessageSources.h"

// Distinct codes, so that a script or the service manager can tell the ends apart.
enum TCaptureExit : int {
  kExitStopped = 0,         // stopped as asked: a signal, --duration, --lines
  kExitSessionRefused = 1,  // the device was found but did not open or start a session
  kExitBadArguments = 2,    // unknown option or source, bad value, unreadable --settings
  kExitNoDevice = 3,        // no device (with that serial number) attached
  kExitNoDriver = 4,        // the driver library could not be loaded
  kExitDeviceLost = 5,      // the device went away and --resume was not given
  kExitOutput = 6,          // the output file cannot be opened, or standard output closed
};

struct TCaptureOptions {
  bool Help = false;
  bool Version = false;
  bool List = false;
  std::string Serial;                 // empty: the first device the search finds
  std::optional<TSourceSet> Sources;  // from --sources or --settings; none: the default set
  std::string SourcesFrom;            // "--sources" or the settings file's path, for messages
  std::string Output;                 // empty: no capture file
  bool ToStdout = false;              // records (or raw lines) to standard output
  bool Raw = false;                   // standard output gets the bare lines
  bool Ms = false;                    // the records' stamps carry milliseconds
  std::optional<std::uint64_t> DurationMs;
  std::optional<std::uint64_t> Lines;
  bool Resume = false;
};

struct TParseResult {
  TCaptureOptions Options;
  std::string Error;  // empty when the line was accepted
};

TParseResult ParseCaptureOptions(const std::vector<std::string>& args);

// The set the window starts with when it has no settings file: the table's defaults.
TSourceSet DefaultSourceSet();

// "TCP,UDP_DEBUG": settings keys or device flag names, any letter case. On an
// unknown or missing name, `error` says so and lists the known names.
std::optional<TSourceSet> ParseSourceNames(const std::string& text, std::string& error);

// "90", "90s", "1500ms", "5m", "2h": milliseconds, or none for anything else.
std::optional<std::uint64_t> ParseDuration(const std::string& text);

std::string CaptureUsage();
