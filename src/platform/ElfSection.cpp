/*
 * Walks an ELF file's section table to find where a named section's bytes lie. The identification
 * bytes are read first, since they give TDecoder the word size and byte order that the later
 * fields are decoded with. The file header then leads to the section table, the section table to
 * the name table, and only with the names in memory can the sections be compared, in table order.
 * After the identification bytes, reads pass through TElfReader, which refuses a range outside the
 * file before it calls the caller's reader.
 */
#include "platform/ElfSection.h"

#include <elf.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// Far beyond any executable of ours; a header claiming more is not trusted.
constexpr std::uint64_t kMaxSections = 1u << 20;
constexpr std::uint64_t kMaxNameTable = 16u << 20;

// Decodes the file's fields by their offset in the <elf.h> structures, in the file's own
// byte order, so nothing depends on the host or on alignment.
class TDecoder {
 public:
  TDecoder(bool is64, bool bigEndian) : FIs64(is64), FBig(bigEndian) {}

  // Folds the bytes in from the most significant one, which comes last in a little-endian field:
  // 34 12 takes 0x12 first, then 0x34, giving 0x1234.
  std::uint64_t Get(const std::uint8_t* p, std::size_t size) const {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const std::size_t at = FBig ? i : size - 1 - i;
      v = (v << 8) | p[at];
    }
    return v;
  }

  bool Is64() const { return FIs64; }

 private:
  bool FIs64;
  bool FBig;
};

#define ELF_FIELD(d, buf, type32, type64, field)                                \
  ((d).Is64() ? (d).Get((buf) + offsetof(type64, field), sizeof(type64::field)) \
              : (d).Get((buf) + offsetof(type32, field), sizeof(type32::field)))

struct TSectionHeader {
  std::uint64_t Name, Type, Offset, Size, Link;
};

// Tests the range without adding, as offset + length could wrap. The offset must be tested first
// to keep the subtraction from going below zero: offset 90, length 20, limit 100 fails because 20
// > 10.
bool AddWithin(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) {
  return offset <= limit && length <= limit - offset;
}

class TElfReader {
 public:
  TElfReader(const TByteReader& read, std::uint64_t fileSize, TDecoder decoder)
      : FRead(read), FFileSize(fileSize), FDecoder(decoder) {}

  bool Read(std::uint64_t offset, std::size_t length, void* out) const {
    return AddWithin(offset, length, FFileSize) && FRead(offset, length, out);
  }

  bool Section(std::uint64_t tableOffset, std::uint64_t entrySize, std::uint64_t index,
               TSectionHeader* header) const {
    std::uint8_t raw[sizeof(Elf64_Shdr)];
    const std::size_t size = FDecoder.Is64() ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
    // An entry larger than the structure is accepted and its size used as the stride; in a smaller
    // one the fields would run into the next entry.
    if (index >= kMaxSections || entrySize < size) return false;
    const std::uint64_t at = tableOffset + index * entrySize;  // both bounded: no overflow
    // A huge tableOffset can still wrap the sum, which then comes out smaller than tableOffset.
    if (at < tableOffset || !Read(at, size, raw)) return false;
    header->Name = ELF_FIELD(FDecoder, raw, Elf32_Shdr, Elf64_Shdr, sh_name);
    header->Type = ELF_FIELD(FDecoder, raw, Elf32_Shdr, Elf64_Shdr, sh_type);
    header->Offset = ELF_FIELD(FDecoder, raw, Elf32_Shdr, Elf64_Shdr, sh_offset);
    header->Size = ELF_FIELD(FDecoder, raw, Elf32_Shdr, Elf64_Shdr, sh_size);
    header->Link = ELF_FIELD(FDecoder, raw, Elf32_Shdr, Elf64_Shdr, sh_link);
    return true;
  }

  std::uint64_t FileSize() const { return FFileSize; }

 private:
  // Only a reference: the caller's reader must outlive this object.
  const TByteReader& FRead;
  std::uint64_t FFileSize;
  TDecoder FDecoder;
};

}  // namespace

bool FindElfSection(const TByteReader& read, std::uint64_t fileSize, std::string_view name,
                    TElfSection* section) {
  std::uint8_t ident[EI_NIDENT];
  if (fileSize < sizeof ident || !read(0, sizeof ident, ident)) return false;
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0) return false;
  const std::uint8_t cls = ident[EI_CLASS], data = ident[EI_DATA];
  if ((cls != ELFCLASS32 && cls != ELFCLASS64) || (data != ELFDATA2LSB && data != ELFDATA2MSB))
    return false;
  const TDecoder d(cls == ELFCLASS64, data == ELFDATA2MSB);
  const TElfReader elf(read, fileSize, d);

  std::uint8_t header[sizeof(Elf64_Ehdr)];
  if (!elf.Read(0, d.Is64() ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr), header)) return false;
  const std::uint64_t tableOffset = ELF_FIELD(d, header, Elf32_Ehdr, Elf64_Ehdr, e_shoff);
  const std::uint64_t entrySize = ELF_FIELD(d, header, Elf32_Ehdr, Elf64_Ehdr, e_shentsize);
  std::uint64_t count = ELF_FIELD(d, header, Elf32_Ehdr, Elf64_Ehdr, e_shnum);
  std::uint64_t namesIndex = ELF_FIELD(d, header, Elf32_Ehdr, Elf64_Ehdr, e_shstrndx);
  if (tableOffset == 0 || tableOffset >= fileSize) return false;

  // Files with very many sections keep the real count and name-table index in section 0.
  if (count == 0 || namesIndex == SHN_XINDEX) {
    TSectionHeader first;
    if (!elf.Section(tableOffset, entrySize, 0, &first)) return false;
    // Each value is replaced only when it holds its own escape value, so one may come from the
    // file header and the other from section 0.
    if (count == 0) count = first.Size;
    if (namesIndex == SHN_XINDEX) namesIndex = first.Link;
  }
  if (count == 0 || count > kMaxSections || namesIndex >= count) return false;
  // The product cannot overflow: count is at most 2^20 and e_shentsize is a 16-bit field.
  if (!AddWithin(tableOffset, count * entrySize, fileSize)) return false;

  TSectionHeader names;
  if (!elf.Section(tableOffset, entrySize, namesIndex, &names) || names.Type == SHT_NOBITS ||
      names.Size == 0 || names.Size > kMaxNameTable)
    return false;
  // The size is only the header's claim: a buffer for it once the table is in the file.
  if (!AddWithin(names.Offset, names.Size, fileSize)) return false;
  std::vector<char> nameTable(names.Size);
  if (!elf.Read(names.Offset, nameTable.size(), nameTable.data())) return false;

  for (std::uint64_t i = 0; i < count; ++i) {
    TSectionHeader s;
    if (!elf.Section(tableOffset, entrySize, i, &s)) return false;
    if (s.Name >= nameTable.size() || s.Type == SHT_NOBITS) continue;
    const std::size_t available = nameTable.size() - s.Name;
    const char* text = nameTable.data() + s.Name;
    // Without a NUL before the table's end the length equals what is available, and such an
    // unterminated name never matches.
    const std::size_t length = strnlen(text, available);
    if (length == available || std::string_view(text, length) != name) continue;
    // The first match with contents in the file decides: if its range leaves the file, the search
    // fails without trying later sections and the output stays untouched.
    if (!AddWithin(s.Offset, s.Size, fileSize)) return false;
    section->Offset = s.Offset;
    section->Size = s.Size;
    return true;
  }
  return false;
}

bool FindElfSection(std::span<const std::uint8_t> image, std::string_view name,
                    TElfSection* section) {
  const TByteReader read = [image](std::uint64_t offset, std::size_t length, void* out) {
    if (!AddWithin(offset, length, image.size())) return false;
    std::memcpy(out, image.data() + offset, length);
    return true;
  };
  // `read` is already a TByteReader, so this picks the other overload and does not recurse.
  return FindElfSection(read, image.size(), name, section);
}

}  // namespace platform
