// Capture files for the viewer's benchmark: records as the tool writes them
// ("DD-MM-YYYY HH:NN:SS <line>" CR LF, the line in Windows-1251), with the
// simulated device's lines and the awkward parts a real file may hold.
#pragma once

#include <cstdint>
#include <string>

// What a generated file holds, for checking the reader's counts against.
struct TCaptureGenStats {
  std::uint64_t Bytes = 0;
  std::uint64_t Records = 0;    // the torn last one included
  std::uint64_t Unstamped = 0;  // foreign lines and empty records
  std::uint64_t LongLines = 0;  // lines of 100 bytes or more
  std::uint64_t CutLines = 0;   // lines of exactly 1022 bytes, the reader's cut
  std::uint64_t Cyrillic = 0;
  std::uint64_t WithNul = 0;
  std::uint64_t LfOnly = 0;        // records ended by LF alone
  std::int64_t FirstStampKey = 0;  // YYYYMMDDHHNNSS
  std::int64_t LastStampKey = 0;
};

// Writes exactly `bytes` bytes to `path` (through "<path>.part", renamed when
// whole). The same seed gives the same file. False with a message on failure.
bool GenerateCapture(const std::string& path, std::uint64_t bytes, std::uint64_t seed,
                     TCaptureGenStats* stats, std::string* error);

// The file name a size and a seed are kept under, so a run can reuse it.
std::string CaptureFileName(std::uint64_t sizeMb, std::uint64_t seed);
