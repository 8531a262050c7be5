// Finds a named section in an ELF file. The file may be anything (a truncated or
// hostile executable), so every offset and count read from it is checked against the
// file's size before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace platform {

struct TElfSection {
  std::uint64_t Offset = 0;
  std::uint64_t Size = 0;
};

// Reads exactly `length` bytes at `offset`; false when they are not all there.
using TByteReader = std::function<bool(std::uint64_t offset, std::size_t length, void* out)>;

// True with the section's place in the file when a section of that name with contents
// in the file exists. 32- and 64-bit, either byte order.
bool FindElfSection(const TByteReader& read, std::uint64_t fileSize, std::string_view name,
                    TElfSection* section);

// The same over an image in memory.
bool FindElfSection(std::span<const std::uint8_t> image, std::string_view name,
                    TElfSection* section);

}  // namespace platform
