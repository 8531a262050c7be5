// How far a capture has come: what the line sink put in the capture file, for the
// window to show, and the figures' forms that the capture command's terminal line
// and the window's capture label share.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "capture/CaptureFile.h"

// The records the line sink wrote whole to the capture file and every byte it left
// there, counted for one file: a new name starts again at nothing. Written where
// the sink runs, never waited on; the counts may be read from any thread, the path
// only where the sink runs.
class TCaptureTally {
 public:
  // One append to `path` and what it left in the file.
  void Add(const std::string& path, const TCaptureResult& result);
  std::uint64_t Lines() const { return FLines.load(std::memory_order_relaxed); }
  std::uint64_t Bytes() const { return FBytes.load(std::memory_order_relaxed); }
  // The file the counts are for; empty before the first append.
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
  std::atomic<std::uint64_t> FLines{0};
  std::atomic<std::uint64_t> FBytes{0};
};

// The words of a size: "B", "KiB", "MiB" and the decimal point, or a language's own.
struct TSizeUnits {
  const char* Byte;
  const char* Kilo;
  const char* Mega;
  char Point;
};
inline constexpr TSizeUnits kSizeUnitsEnglish{"B", "KiB", "MiB", '.'};

// "9999 B", then "9.8 KiB" up to 10 million bytes, then "9.5 MiB": a tenth of the
// unit, rounded half up, whatever the process's locale.
std::string FormatCaptureSize(std::uint64_t bytes, const TSizeUnits& units = kSizeUnitsEnglish);

// Lines per second between two looks at a growing count.
class TLineRate {
 public:
  // The rate since the last look, `ms` ago (the first look counts from 0). A count
  // that went down has started again and is counted from nothing; with no time
  // gone by, the last rate stands.
  double Look(std::uint64_t lines, std::int64_t ms);

 private:
  std::uint64_t FLast = 0;
  double FRate = 0;
};
