/*
 * Checks a version block's header, then walks its records in order until a key equals the wanted
 * path. The value handed back is a view into the caller's block, so it lives only as long as those
 * bytes.
 */
#include "platform/VersionBlock.h"

namespace platform {
namespace {

// The highest byte goes in first: 19 04 gives 0x0419.
std::uint32_t Le(std::span<const std::uint8_t> b, std::size_t at, std::size_t size) {
  std::uint32_t v = 0;
  for (std::size_t i = size; i-- > 0;) v = (v << 8) | b[at + i];
  return v;
}

bool SamePath(std::span<const std::uint8_t> key, std::string_view path) {
  if (key.size() != path.size()) return false;
  auto lower = [](unsigned c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  for (std::size_t i = 0; i < key.size(); ++i)
    if (lower(key[i]) != lower(static_cast<unsigned char>(path[i]))) return false;
  return true;
}

}  // namespace

bool VerQueryValue(std::span<const std::uint8_t> block, std::string_view subBlock,
                   std::span<const std::uint8_t>* value) {
  if (block.size() < kVersionHeaderSize) return false;
  for (std::size_t i = 0; i < kVersionMagic.size(); ++i)
    if (block[i] != static_cast<std::uint8_t>(kVersionMagic[i])) return false;
  if (Le(block, 4, 2) != kVersionFormat) return false;
  const std::size_t records = Le(block, 6, 2);
  const std::size_t total = Le(block, 8, 4);
  if (total < kVersionHeaderSize || total > block.size()) return false;
  // Bytes beyond the stated length are dropped, so the checks below measure against the block
  // alone.
  block = block.first(total);

  std::size_t at = kVersionHeaderSize;
  for (std::size_t r = 0; r < records; ++r) {
    // The position never passes the end, so this subtraction cannot wrap; the two 16-bit lengths
    // added below cannot overflow either.
    if (block.size() - at < 4) return false;
    const std::size_t keyLength = Le(block, at, 2);
    const std::size_t valueLength = Le(block, at + 2, 2);
    at += 4;
    if (block.size() - at < keyLength + valueLength) return false;
    if (SamePath(block.subspan(at, keyLength), subBlock)) {
      *value = block.subspan(at + keyLength, valueLength);
      return true;
    }
    at += keyLength + valueLength;
  }
  return false;
}

}  // namespace platform
