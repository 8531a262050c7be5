// The program's version block: what the build embeds in the executable (a section of its
// own, ".zversion") and what the start-up reads back, in the shape of the Windows version
// resource the tool was made for: a translation list and per-translation string tables,
// each value found by a path such as "\StringFileInfo\041904E3\FileVersion".
//
// Layout, all numbers little-endian:
//   "ZVER"  u16 format (1)  u16 record count  u32 total length (header included)
//   then per record: u16 key length, u16 value length, key bytes, value bytes.
// A key is the whole value path; "\VarFileInfo\Translation" holds u16 language and
// u16 code page pairs; string values carry their terminating NUL, as the original does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

inline constexpr std::string_view kVersionSectionName = ".zversion";
inline constexpr std::string_view kVersionMagic = "ZVER";
inline constexpr std::uint16_t kVersionFormat = 1;
inline constexpr std::size_t kVersionHeaderSize = 12;
inline constexpr std::string_view kTranslationPath = "\\VarFileInfo\\Translation";
inline constexpr std::string_view kStringFileInfoPath = "\\StringFileInfo\\";
inline constexpr std::string_view kFileVersionName = "\\FileVersion";

// Size of a block holding one translation and one string table with a FileVersion.
constexpr std::size_t VersionBlockSize(std::string_view table, std::string_view fileVersion) {
  return kVersionHeaderSize + 4 + kTranslationPath.size() + 4 + 4 + kStringFileInfoPath.size() +
         table.size() + kFileVersionName.size() + fileVersion.size() + 1;
}

// Builds that block at compile time; the build's generated source calls it.
template <std::size_t N>
constexpr std::array<unsigned char, N> MakeVersionBlock(std::uint16_t language,
                                                        std::uint16_t codePage,
                                                        std::string_view table,
                                                        std::string_view fileVersion) {
  static_assert(N >= kVersionHeaderSize);
  std::array<unsigned char, N> block{};
  std::size_t at = 0;
  auto u8 = [&](unsigned v) { block[at++] = static_cast<unsigned char>(v & 0xFF); };
  auto u16 = [&](std::size_t v) {
    u8(static_cast<unsigned>(v));
    u8(static_cast<unsigned>(v >> 8));
  };
  auto text = [&](std::string_view s) {
    for (char c : s) u8(static_cast<unsigned char>(c));
  };
  text(kVersionMagic);
  u16(kVersionFormat);
  u16(2);
  u16(N);
  u16(N >> 16);

  u16(kTranslationPath.size());
  u16(4);
  text(kTranslationPath);
  u16(language);
  u16(codePage);

  u16(kStringFileInfoPath.size() + table.size() + kFileVersionName.size());
  u16(fileVersion.size() + 1);
  text(kStringFileInfoPath);
  text(table);
  text(kFileVersionName);
  text(fileVersion);
  u8(0);
  return block;
}

// Looks a value up by its path (ASCII letters compared without case, as the original
// does). Every read is bounded by the block and by the length its header states.
bool VerQueryValue(std::span<const std::uint8_t> block, std::string_view subBlock,
                   std::span<const std::uint8_t>* value);

}  // namespace platform
