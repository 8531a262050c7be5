/*
 * Finds the version section of an ELF executable, checks its header and turns the FileVersion text
 * inside into three numbers. The size query and the copy each open the file and locate the block
 * afresh, so a caller asks for the size, allocates that much and then copies. ReadProgramVersion
 * keeps that order, then builds the path of the text from the translation record. A step that
 * fails there leaves the numbers at 0.
 */
#include "platform/ProgramVersion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/ElfSection.h"
#include "platform/VersionBlock.h"

namespace platform {
namespace {

// A version block is a few dozen bytes; a section claiming more is not ours.
constexpr std::uint64_t kMaxBlock = 64u << 10;

class TFile {
 public:
  explicit TFile(const std::string& path) : FFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st {};
    // The size stays 0 for a file that cannot be opened or is not a regular one; LocateBlock stops
    // on that before it reads.
    if (FFd >= 0 && ::fstat(FFd, &st) == 0 && S_ISREG(st.st_mode))
      FSize = static_cast<std::uint64_t>(st.st_size);
  }
  ~TFile() {
    if (FFd >= 0) ::close(FFd);
  }
  // A copy would close the same descriptor a second time.
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  std::uint64_t Size() const { return FSize; }

  bool Read(std::uint64_t offset, std::size_t length, void* out) const {
    auto* to = static_cast<char*>(out);
    while (length > 0) {
      // pread may deliver less than asked, so the loop goes on until nothing is left; end of file
      // before that is a failure.
      const ssize_t got = ::pread(FFd, to, length, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      to += got;
      offset += static_cast<std::uint64_t>(got);
      length -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  int FFd;
  std::uint64_t FSize = 0;
};

// The block's place in the file and its stated length, when the file carries one.
bool LocateBlock(const TFile& file, TElfSection* section, std::uint32_t* length) {
  if (file.Size() == 0) return false;
  const TByteReader read = [&file](std::uint64_t offset, std::size_t size, void* out) {
    return file.Read(offset, size, out);
  };
  if (!FindElfSection(read, file.Size(), kVersionSectionName, section)) return false;
  if (section->Size < kVersionHeaderSize || section->Size > kMaxBlock) return false;
  std::uint8_t header[kVersionHeaderSize];
  if (!file.Read(section->Offset, sizeof header, header)) return false;
  if (std::string_view(reinterpret_cast<const char*>(header), kVersionMagic.size()) !=
      kVersionMagic)
    return false;
  const std::uint32_t total =
      header[8] | header[9] << 8 | header[10] << 16 | static_cast<std::uint32_t>(header[11]) << 24;
  // The section may be longer than the block but not shorter: in a section of 100 bytes, stated
  // lengths from 12 to 100 pass.
  if (total < kVersionHeaderSize || total > section->Size) return false;
  *length = total;
  return true;
}

}  // namespace

std::uint32_t GetFileVersionInfoSize(const std::string& path) {
  TFile file(path);
  TElfSection section;
  std::uint32_t length = 0;
  return LocateBlock(file, &section, &length) ? length : 0;
}

bool GetFileVersionInfo(const std::string& path, std::uint32_t size, std::uint8_t* data) {
  TFile file(path);
  TElfSection section;
  std::uint32_t length = 0;
  // The length is read again here, so a block that has grown since the size query is refused, not
  // cut short.
  if (!LocateBlock(file, &section, &length) || size < length) return false;
  return file.Read(section.Offset, length, data);
}

TAppVersion ReadProgramVersion(const std::string& exePath) {
  TAppVersion version;
  const std::uint32_t size = GetFileVersionInfoSize(exePath);
  if (size == 0) return version;
  std::vector<std::uint8_t> block(size);
  if (!GetFileVersionInfo(exePath, size, block.data())) return version;

  std::span<const std::uint8_t> translation;
  if (!VerQueryValue(block, kTranslationPath, &translation) || translation.size() < 4)
    return version;
  const unsigned language = translation[0] | translation[1] << 8;
  const unsigned codePage = translation[2] | translation[3] << 8;
  char table[9];
  // Four hex digits each and the NUL fill the 9 characters: bytes 19 04 E3 04 give "041904E3".
  std::snprintf(table, sizeof table, "%04X%04X", language, codePage);

  std::string path(kStringFileInfoPath);
  path += table;
  path += kFileVersionName;
  std::span<const std::uint8_t> value;
  if (!VerQueryValue(block, path, &value)) return version;

  // The value need not end in NUL inside the block: scan a terminated copy.
  return ScanFileVersion(std::string(value.begin(), value.end()));
}

}  // namespace platform
