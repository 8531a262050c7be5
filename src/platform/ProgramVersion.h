// Reads the program's version numbers from the version block the build embeds in the
// executable, by the same steps and rules as the Windows version-resource calls.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct TAppVersion {
  std::uint32_t Major = 0;
  std::uint32_t Minor = 0;
  std::uint32_t Release = 0;

  friend bool operator==(const TAppVersion&, const TAppVersion&) = default;
};

// Length of the file's version block; 0 when it has none or is no ELF file.
std::uint32_t GetFileVersionInfoSize(const std::string& path);
// Copies the block into `data`, which holds `size` bytes; false when it does not fit.
bool GetFileVersionInfo(const std::string& path, std::uint32_t size, std::uint8_t* data);

// The first three numbers of the FileVersion of the block's first translation, scanned
// with "%u.%u.%u"; numbers that are not read stay 0. Never fails beyond that.
TAppVersion ReadProgramVersion(const std::string& exePath);

// A FileVersion text scanned with "%u.%u.%u": the numbers it does not supply stay 0.
TAppVersion ScanFileVersion(const std::string& text);

}  // namespace platform
