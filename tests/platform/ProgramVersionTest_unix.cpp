/*
 * Checks how a program's version is read from the .zversion section of an ELF file. Small helpers
 * build the input from the inside out: Text and Translation make values, Block packs them into
 * records, Elf wraps sections into a file image, and ReadFrom writes it to disk and reads it back
 * through ReadProgramVersion. Other tests call VerQueryValue or FindElfSection directly on bytes
 * in memory, or damage copies of the running test program. Unreadable input must give 0.0.0, and
 * no offset or length found in the data may lead outside it. The global operator new is replaced
 * so that one test can measure the largest allocation.
 */
#include <elf.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/ElfSection.h"
#include "platform/ProgramVersion.h"
#include "platform/VersionBlock.h"

namespace platform {
// Failure messages show versions the way the caption does.
void PrintTo(const TAppVersion& v, std::ostream* os) {
  *os << v.Major << '.' << v.Minor << '.' << v.Release;
}
}  // namespace platform

// The largest single allocation while a test watches: a reader must not size a buffer from
// a header before it knows the bytes are in the file. (Array and aligned forms keep their
// own pairs; containers allocate through these.)
namespace {
// Atomic because operator new can be called from any thread. The watch is on only around the one
// call being measured.
std::atomic<bool> gWatchAllocations{false};
std::atomic<std::size_t> gLargestAllocation{0};

void* Allocate(std::size_t size) noexcept {
  if (gWatchAllocations.load(std::memory_order_relaxed)) {
    std::size_t largest = gLargestAllocation.load(std::memory_order_relaxed);
    // A failed exchange reloads largest, so the loop ends as soon as this thread has stored its
    // size or another has stored one at least as big.
    while (size > largest && !gLargestAllocation.compare_exchange_weak(largest, size)) {
    }
  }
  // malloc(0) may return null, which operator new would take for lack of memory, so one byte is
  // asked for instead.
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

// Replaces the operator for the whole test program, the test library included. Its memory comes
// from malloc, so the matching deletes below must all use free.
void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
// Called when a constructor throws inside a nothrow new expression.
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace fs = std::filesystem;
using platform::ReadProgramVersion;
using platform::TAppVersion;

namespace {

using TBytes = std::vector<std::uint8_t>;

// The result for anything that can't be read. It looks the same as a genuine version 0.0.0, so
// tests that expect a version use other numbers.
constexpr TAppVersion kNothing{0, 0, 0};

// A file that can't be opened gives an empty vector and no error, so callers check the size before
// they use offsets into it.
TBytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const TBytes& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes are written out
  // before the file is read back.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// --- Hand-made blocks and ELF files, for the cases a linker never produces. ---

TBytes Text(const std::string& s) {
  TBytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

TBytes Translation(std::uint16_t language, std::uint16_t codePage) {
  // Low byte first: language 0x0419 and code page 1251, which is 0x04E3, give 19 04 E3 04. The
  // string table's key writes the same pair as hex digits, 041904E3.
  return {static_cast<std::uint8_t>(language), static_cast<std::uint8_t>(language >> 8),
          static_cast<std::uint8_t>(codePage), static_cast<std::uint8_t>(codePage >> 8)};
}

// Overwrites bytes in place, so b must already reach at + size. Higher bytes of v that don't fit
// into size are dropped.
void PutLe(TBytes& b, std::size_t at, std::uint64_t v, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TBytes Block(const std::vector<std::pair<std::string, TBytes>>& records) {
  TBytes b = {'Z', 'V', 'E', 'R', 0, 0, 0, 0, 0, 0, 0, 0};
  PutLe(b, 4, 1, 2);
  PutLe(b, 6, records.size(), 2);
  for (const auto& [key, value] : records) {
    const std::size_t at = b.size();
    b.resize(at + 4);
    PutLe(b, at, key.size(), 2);
    PutLe(b, at + 2, value.size(), 2);
    b.insert(b.end(), key.begin(), key.end());
    b.insert(b.end(), value.begin(), value.end());
  }
  // The total length counts the header too and is known only now that all records are in.
  PutLe(b, 8, b.size(), 4);
  return b;
}

// The order matters to tests below: FileVersion comes last, so shortening the block by one byte
// hits that record and leaves the translation whole.
TBytes UsualBlock(const std::string& fileVersion) {
  return Block({{"\\VarFileInfo\\Translation", Translation(0x0419, 1251)},
                {"\\StringFileInfo\\041904E3\\FileVersion", Text(fileVersion)}});
}

struct TSection {
  std::string Name;
  TBytes Data;
  std::uint32_t Type = SHT_PROGBITS;
};

// header, section contents, name table, section headers (null section first)
TBytes Elf(const std::vector<TSection>& sections, bool is64 = true, bool bigEndian = false) {
  // Like PutLe, but byte i goes to size - 1 - i when the file is big-endian. Only ELF fields go
  // through it; section contents are copied as they are.
  auto put = [bigEndian](TBytes& b, std::size_t at, std::uint64_t v, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
      b[at + (bigEndian ? size - 1 - i : i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  const std::size_t headerSize = is64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  const std::size_t entrySize = is64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
  const std::size_t word = is64 ? 8 : 4;
  // Starts zero-filled, so header fields not set below read as zero.
  TBytes out(headerSize);

  // The table begins with a zero byte, so name offset 0 is the empty name the null section uses.
  std::string names(1, '\0');
  std::vector<std::size_t> nameAt, dataAt;
  for (const TSection& s : sections) {
    nameAt.push_back(names.size());
    names += s.Name + '\0';
    dataAt.push_back(out.size());
    out.insert(out.end(), s.Data.begin(), s.Data.end());
  }
  // Both offsets are taken before the table's own name is added and the table is written out,
  // because it also holds the name of its own section.
  const std::size_t namesName = names.size(), namesAt = out.size();
  names += std::string(".shstrtab") + '\0';
  out.insert(out.end(), names.begin(), names.end());

  // Two more than the given sections: the null one in front and the name table at the end. One
  // section gives three headers, with the name table at index 2.
  const std::size_t table = out.size(), count = sections.size() + 2;
  out.resize(table + count * entrySize);
  // Name and type sit at 0 and 4 in both classes, but offset and size move: 24 and 32 in 64-bit
  // headers, 16 and 20 in 32-bit ones.
  auto section = [&](std::size_t index, std::size_t name, std::uint32_t type, std::size_t offset,
                     std::size_t size) {
    const std::size_t at = table + index * entrySize;
    put(out, at, name, 4);
    put(out, at + 4, type, 4);
    put(out, at + (is64 ? offsetof(Elf64_Shdr, sh_offset) : offsetof(Elf32_Shdr, sh_offset)),
        offset, word);
    put(out, at + (is64 ? offsetof(Elf64_Shdr, sh_size) : offsetof(Elf32_Shdr, sh_size)), size,
        word);
  };
  for (std::size_t i = 0; i < sections.size(); ++i)
    section(i + 1, nameAt[i], sections[i].Type, dataAt[i], sections[i].Data.size());
  section(count - 1, namesName, SHT_STRTAB, namesAt, names.size());

  std::memcpy(out.data(), ELFMAG, SELFMAG);
  out[EI_CLASS] = is64 ? ELFCLASS64 : ELFCLASS32;
  out[EI_DATA] = bigEndian ? ELFDATA2MSB : ELFDATA2LSB;
  out[EI_VERSION] = EV_CURRENT;
  // e_type has the same offset in both classes, so the 64-bit layout serves for either; the fields
  // after this differ and need the branch.
  put(out, offsetof(Elf64_Ehdr, e_type), ET_EXEC, 2);
  if (is64) {
    put(out, offsetof(Elf64_Ehdr, e_shoff), table, 8);
    put(out, offsetof(Elf64_Ehdr, e_shentsize), entrySize, 2);
    put(out, offsetof(Elf64_Ehdr, e_shnum), count, 2);
    put(out, offsetof(Elf64_Ehdr, e_shstrndx), count - 1, 2);
  } else {
    put(out, offsetof(Elf32_Ehdr, e_shoff), table, 4);
    put(out, offsetof(Elf32_Ehdr, e_shentsize), entrySize, 2);
    put(out, offsetof(Elf32_Ehdr, e_shnum), count, 2);
    put(out, offsetof(Elf32_Ehdr, e_shstrndx), count - 1, 2);
  }
  return out;
}

// Another section stands before the block, so the reader has to find it by name and can't just
// take the first one.
TBytes ElfWithBlock(const TBytes& block) {
  return Elf({{".text", {0xC3}}, {".zversion", block}});
}

class ProgramVersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zversion-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    FTemp = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(FTemp, ec);
  }

  // Every call gets a new file name, so nothing from an earlier input can remain, and the whole
  // path is covered from opening the file to scanning the text.
  TAppVersion ReadFrom(const TBytes& bytes) {
    const fs::path path = FTemp / ("file" + std::to_string(FFiles++));
    WriteAll(path, bytes);
    return ReadProgramVersion(path.string());
  }

  fs::path FTemp;
  int FFiles = 0;
};

// --- Blocks embedded by the build ---

TEST_F(ProgramVersionTest, thisProgramCarriesTheProjectVersionBlock) {
  EXPECT_EQ(ReadProgramVersion("/proc/self/exe"), (TAppVersion{1, 1, 0}));

  const std::uint32_t size = platform::GetFileVersionInfoSize("/proc/self/exe");
  ASSERT_GT(size, 0u);
  TBytes block(size);
  ASSERT_TRUE(platform::GetFileVersionInfo("/proc/self/exe", size, block.data()));
  // A buffer one byte too small is refused, not filled in part.
  EXPECT_FALSE(platform::GetFileVersionInfo("/proc/self/exe", size - 1, block.data()));
  std::span<const std::uint8_t> value;
  ASSERT_TRUE(platform::VerQueryValue(block, "\\VarFileInfo\\Translation", &value));
  // std::span has no comparison of its own, so the value is copied into a vector first.
  EXPECT_EQ(TBytes(value.begin(), value.end()), Translation(0x0419, 1251));
  ASSERT_TRUE(platform::VerQueryValue(block, "\\StringFileInfo\\041904E3\\FileVersion", &value));
  EXPECT_EQ(TBytes(value.begin(), value.end()), Text("1.1.0.7"));
  EXPECT_TRUE(platform::VerQueryValue(block, "\\stringfileinfo\\041904e3\\fileversion", &value))
      << "paths are compared without case";
}

TEST_F(ProgramVersionTest, otherBuiltProgramsReadByTheSameRules) {
  const std::pair<const char*, TAppVersion> cases[] = {
      {ZV_SHORT_VERSION_EXE, {2, 5, 0}},
      {ZV_OTHER_TABLE_EXE, kNothing},  // its only string table is not its translation's
      {ZV_NO_BLOCK_EXE, kNothing},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(ReadProgramVersion(path), expected) << path;
}

// --- The "%u.%u.%u" scan ---

TEST_F(ProgramVersionTest, fileVersionTextIsScannedForThreeNumbers) {
  // Numbers not reached stay 0: "3.x.9" stops at the x and gives 3.0.0, and the 9 is never seen.
  // Leading blanks are skipped, while "v1.2.3" fails at once. 4294967295 is the largest value 32
  // bits hold.
  const std::pair<const char*, TAppVersion> cases[] = {
      {"1.1.0.7", {1, 1, 0}}, {"2.5", {2, 5, 0}},    {"10", {10, 0, 0}},
      {"3.x.9", {3, 0, 0}},   {" 4.5.6", {4, 5, 6}}, {"7.8.9 beta", {7, 8, 9}},
      {"", kNothing},         {"v1.2.3", kNothing},  {"4294967295.0.1", {4294967295u, 0, 1}},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(ReadFrom(ElfWithBlock(UsualBlock(text))), expected) << "'" << text << "'";
}

TEST_F(ProgramVersionTest, fileVersionWithoutTerminatorIsReadWithinItsValue) {
  // The value is three bytes with no zero, so only its stated length ends the text; the record
  // after it makes sure the block goes on behind it.
  TBytes block = Block({{"\\VarFileInfo\\Translation", Translation(0x0419, 1251)},
                        {"\\StringFileInfo\\041904E3\\FileVersion", {'6', '.', '7'}},
                        {"\\X", {'.', '8'}}});
  EXPECT_EQ(ReadFrom(ElfWithBlock(block)), (TAppVersion{6, 7, 0}));
}

// --- Blocks that end the read early ---

TEST_F(ProgramVersionTest, incompleteOrInconsistentBlocksGiveNothing) {
  const auto tr = Translation(0x0419, 1251);
  const std::string fv = "\\StringFileInfo\\041904E3\\FileVersion";
  const TBytes usual = UsualBlock("1.1.0.7");
  TBytes badMagic = usual;
  badMagic[0] = 'X';
  TBytes longerThanSection = usual;
  // States 93 bytes for a block of 92.
  PutLe(longerThanSection, 8, longerThanSection.size() + 1, 4);
  TBytes recordPastEnd = usual;
  // the value length of the FileVersion record, which follows the translation record
  PutLe(recordPastEnd, 12 + 4 + std::strlen("\\VarFileInfo\\Translation") + 4 + 2, 200, 2);

  // Each block breaks one thing and leaves the rest usable. For the other translation, 0x0409 and
  // 1200 lead to the table 040904B0, which the block lacks; its FileVersion under 041904E3 must
  // not be used in its place.
  const std::pair<const char*, TBytes> cases[] = {
      {"no translation", Block({{fv, Text("1.1.0.7")}})},
      {"translation shorter than 4 bytes",  // last, so a read past it leaves the block
       Block({{fv, Text("1.1.0.7")}, {"\\VarFileInfo\\Translation", {0x19, 0x04}}})},
      {"string table of another translation",
       Block({{"\\VarFileInfo\\Translation", Translation(0x0409, 1200)}, {fv, Text("1.1.0.7")}})},
      {"no FileVersion", Block({{"\\VarFileInfo\\Translation", tr},
                                {"\\StringFileInfo\\041904E3\\ProductVersion", Text("1.1.0.7")}})},
      {"wrong magic", badMagic},
      {"length beyond the section", longerThanSection},
      {"record beyond the block", recordPastEnd},
      {"header cut short", TBytes(usual.begin(), usual.begin() + 8)},
  };
  for (const auto& [what, block] : cases)
    EXPECT_EQ(ReadFrom(ElfWithBlock(block)), kNothing) << what;
}

TEST_F(ProgramVersionTest, queryKeepsWithinTheLengthTheBlockStates) {
  const std::string fv = "\\StringFileInfo\\041904E3\\FileVersion";
  const TBytes block = UsualBlock("1.1.0.7");  // FileVersion is the last record
  std::span<const std::uint8_t> value;
  // The block states 91 bytes while its last record ends at 92. Whether 93 or 156 bytes are really
  // there must make no difference; the translation ends at 44 and is still found.
  for (const std::size_t spare : {1u, 64u}) {
    TBytes longer = block;  // stated length one byte short of the record, then spare bytes
    PutLe(longer, 8, block.size() - 1, 4);
    longer.resize(block.size() + spare, 0);
    EXPECT_FALSE(platform::VerQueryValue(longer, fv, &value)) << spare << " spare bytes";
    ASSERT_TRUE(platform::VerQueryValue(longer, "\\VarFileInfo\\Translation", &value));
    EXPECT_EQ(TBytes(value.begin(), value.end()), Translation(0x0419, 1251));
  }
  // The stated length grows to 100 but the record count stays 2, so the eight filler bytes belong
  // to the block without being a record.
  TBytes padded = block;  // records end inside the stated length: found, then padding
  padded.resize(block.size() + 8, 0xEE);
  PutLe(padded, 8, padded.size(), 4);
  ASSERT_TRUE(platform::VerQueryValue(padded, fv, &value));
  EXPECT_EQ(TBytes(value.begin(), value.end()), Text("1.1.0.7"));
}

TEST_F(ProgramVersionTest, queryNeverLooksPastTheBytesItIsGiven) {
  const TBytes block = UsualBlock("1.1.0.7");  // FileVersion is the last record
  std::span<const std::uint8_t> value;
  ASSERT_TRUE(platform::VerQueryValue(block, "\\StringFileInfo\\041904E3\\FileVersion", &value));
  // Cuts from 0 to 91 bytes pass through the header and both records. The stated length stays 92,
  // more than is given each time.
  for (std::size_t cut = 0; cut < block.size(); ++cut)
    EXPECT_FALSE(platform::VerQueryValue(std::span(block).first(cut),
                                         "\\StringFileInfo\\041904E3\\FileVersion", &value))
        << "cut at " << cut;
}

TEST_F(ProgramVersionTest, blockIsFoundInEveryElfClassAndByteOrder) {
  const TBytes block = UsualBlock("5.6.7");
  // Block writes low byte first in all four files, so a big-endian ELF file still carries a
  // little-endian block. The file's byte order applies to ELF headers alone.
  for (const bool is64 : {true, false})
    for (const bool big : {false, true})
      EXPECT_EQ(ReadFrom(Elf({{".zversion", block}}, is64, big)), (TAppVersion{5, 6, 7}))
          << (is64 ? "64" : "32") << (big ? " big" : " little");
  // The header still points at real bytes here, but a NOBITS section has none in the file by
  // definition, so its type has to be checked.
  EXPECT_EQ(ReadFrom(Elf({{".zversion", block, SHT_NOBITS}})), kNothing) << "no contents";
  EXPECT_EQ(ReadFrom(Elf({{".zversion2", block}})), kNothing) << "name is matched exactly";
}

TEST_F(ProgramVersionTest, filesThatAreNoProgramGiveNothing) {
  // A fixed seed gives the same noise in every run, so a failure can be repeated.
  std::mt19937 random(7);
  TBytes noise(4096);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  // A believable start that ends after six bytes, before the identification part of the header is
  // complete.
  TBytes elfMagicOnly = {0x7F, 'E', 'L', 'F', ELFCLASS64, ELFDATA2LSB};
  const std::pair<const char*, TBytes> cases[] = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o', '\n'}},
      {"noise", noise},
      {"ELF magic only", elfMagicOnly},
  };
  for (const auto& [what, bytes] : cases) EXPECT_EQ(ReadFrom(bytes), kNothing) << what;
  EXPECT_EQ(ReadProgramVersion((FTemp / "missing").string()), kNothing);
  // Unix lets a folder be opened for reading and fails only at the read, so this is a different
  // path from the missing file.
  EXPECT_EQ(ReadProgramVersion(FTemp.string()), kNothing) << "a folder";
  EXPECT_EQ(platform::GetFileVersionInfoSize(FTemp.string()), 0u);
}

TEST_F(ProgramVersionTest, sectionNameTableOutsideTheFileIsNeverAllocated) {
  const TBytes file = Elf({{".zversion", UsualBlock("5.6.7")}});
  std::uint64_t table = 0, count = 0;
  std::memcpy(&table, file.data() + offsetof(Elf64_Ehdr, e_shoff), 8);
  // Two bytes go into a zeroed 64-bit variable, which gives the right number on a little-endian
  // host.
  std::memcpy(&count, file.data() + offsetof(Elf64_Ehdr, e_shnum), 2);
  // Elf puts the name table's header last. With three headers that is table + 2 * 64.
  const std::size_t names = table + (count - 1) * sizeof(Elf64_Shdr);  // the last header
  std::uint64_t namesAt = 0;
  std::memcpy(&namesAt, file.data() + names + offsetof(Elf64_Shdr, sh_offset), 8);

  struct TCase {
    const char* What;
    std::uint64_t Offset, Size;
  };
  // The file itself is left as it was; only the name table's offset and size are changed. The
  // second case is the boundary, a size one byte more than what remains after namesAt.
  const TCase cases[] = {
      {"16 MiB table", namesAt, 16u << 20},
      {"table just past the end", namesAt, file.size() - namesAt + 1},
      {"offset past the end", file.size() + 1, 16},
      {"offset and size wrap", ~std::uint64_t{0} - 7, 16u << 20},
  };
  for (const TCase& c : cases) {
    TBytes copy = file;
    PutLe(copy, names + offsetof(Elf64_Shdr, sh_offset), c.Offset, 8);
    PutLe(copy, names + offsetof(Elf64_Shdr, sh_size), c.Size, 8);
    platform::TElfSection s;
    // The copy is made before the watch starts and the checks run after it ends, since both
    // allocate and would spoil the figure.
    gLargestAllocation = 0;
    gWatchAllocations = true;
    const bool found = platform::FindElfSection(copy, ".zversion", &s);
    gWatchAllocations = false;
    EXPECT_FALSE(found) << c.What;
    // The input is already in memory, so no single allocation has reason to be larger than the
    // file.
    EXPECT_LE(gLargestAllocation.load(), copy.size()) << c.What << ": " << copy.size() << " bytes";
  }
}

// --- Damaged copies of a real executable ---

TEST_F(ProgramVersionTest, truncatedCopiesOfThisProgramGiveNothing) {
  const TBytes self = ReadAll("/proc/self/exe");
  ASSERT_GT(self.size(), 4096u);
  // Even the longest copy loses the tail of the file, where linkers usually put the section header
  // table.
  for (const double part : {0.0001, 0.25, 0.5, 0.9, 0.999}) {
    const auto length = static_cast<std::ptrdiff_t>(static_cast<double>(self.size()) * part);
    EXPECT_EQ(ReadFrom(TBytes(self.begin(), self.begin() + length)), kNothing) << part;
  }
}

TEST_F(ProgramVersionTest, damagedSectionHeadersNeverReadOutsideTheFile) {
  const TBytes self = ReadAll("/proc/self/exe");
  ASSERT_GE(self.size(), sizeof(Elf64_Ehdr));
  // The offsets below are those of the 64-bit header, so a 32-bit build has to stop here.
  ASSERT_EQ(self[EI_CLASS], ELFCLASS64);

  struct TField {
    std::size_t At, Size;
  };
  const TField fields[] = {{offsetof(Elf64_Ehdr, e_shoff), 8},
                           {offsetof(Elf64_Ehdr, e_shentsize), 2},
                           {offsetof(Elf64_Ehdr, e_shnum), 2},
                           {offsetof(Elf64_Ehdr, e_shstrndx), 2}};
  // PutLe cuts each value to the field's width: in a two-byte field the all-ones value becomes
  // 0xFFFF, and the file size keeps only its low 16 bits.
  for (const TField& f : fields)
    for (const std::uint64_t v : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0xFFFF},
                                  std::uint64_t{self.size() - 1}, ~std::uint64_t{0}}) {
      TBytes copy = self;
      PutLe(copy, f.At, v, f.Size);
      platform::TElfSection s;
      if (platform::FindElfSection(copy, ".zversion", &s)) {
        // Offset is compared first because copy.size() - Offset would wrap if it were larger.
        // Adding Offset and Size instead could overflow.
        EXPECT_LE(s.Offset, copy.size());
        EXPECT_LE(s.Size, copy.size() - s.Offset);
      }
      const TAppVersion read = ReadFrom(copy);
      // Some changes do no harm, so the true version is accepted as well as nothing; any third
      // result would mean that wrong bytes were taken for a version.
      EXPECT_TRUE(read == (TAppVersion{1, 1, 0}) || read == kNothing)
          << "field at " << f.At << " = " << v << " read " << testing::PrintToString(read);
    }

  // Random damage to the section header table: whatever is found lies inside the file.
  std::uint64_t table = 0;
  std::memcpy(&table, self.data() + offsetof(Elf64_Ehdr, e_shoff), sizeof table);
  // Also keeps the divisor in the loop below from being zero.
  ASSERT_LT(table, self.size());
  std::mt19937 random(1251);
  for (int round = 0; round < 300; ++round) {
    TBytes copy = self;
    // Eight random bytes are replaced anywhere from the start of the table to the end of the file.
    // Each round starts from an undamaged copy, so damage doesn't add up.
    for (int i = 0; i < 8; ++i)
      copy[table + random() % (self.size() - table)] = static_cast<std::uint8_t>(random());
    platform::TElfSection s;
    if (platform::FindElfSection(copy, ".zversion", &s)) {
      // Stops at the first bad round, where the checks above carry on to the next value.
      ASSERT_LE(s.Offset, copy.size());
      ASSERT_LE(s.Size, copy.size() - s.Offset);
    }
  }
}

}  // namespace
