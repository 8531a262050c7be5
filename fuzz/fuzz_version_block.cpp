// The program's version block comes from a file on disk: a damaged executable must give
// no version, never a read outside the image or the block's stated length, and never a
// buffer sized from a header before the bytes are known to be in the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "platform/ElfSection.h"
#include "platform/ProgramVersion.h"
#include "platform/VersionBlock.h"

// The sanitizer runtime's allocation hook; weak, so a build without sanitizers still links.
extern "C" __attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t),
    void (*free_hook)(const volatile void*));

namespace {

using TBytes = std::span<const std::uint8_t>;

thread_local bool tWatching = false;
thread_local std::size_t tLargest = 0;

void OnMalloc(const volatile void*, std::size_t size) {
  if (tWatching && size > tLargest) tLargest = size;
}
void OnFree(const volatile void*) {}

// The largest single allocation the call makes.
template <typename F>
std::size_t LargestAllocation(F&& call) {
  tLargest = 0;
  tWatching = true;
  call();
  tWatching = false;
  return tLargest;
}

std::uint32_t Le32(TBytes b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

[[noreturn]] void Fail(const char* what, std::string_view path) {
  std::fprintf(stderr, "version block: %s (path '%.*s')\n", what, static_cast<int>(path.size()),
               path.data());
  std::abort();
}

// A value found must be the one behind a record whose key is the path (ASCII case aside),
// lie after the block's header and inside the length the block states, and be found the
// same way in exactly the stated bytes and under any spelling of the path's case.
bool Query(TBytes block, std::string_view path, TBytes* value) {
  if (!platform::VerQueryValue(block, path, value)) return false;
  const std::uint8_t* const begin = block.data();
  const std::uint8_t* const at = value->data();
  if (block.size() < platform::kVersionHeaderSize) Fail("value from a block without header", path);
  const std::size_t stated = Le32(block, 8);
  if (stated < platform::kVersionHeaderSize || stated > block.size())
    Fail("value from a block whose stated length is impossible", path);
  if (at < begin + platform::kVersionHeaderSize + 4 + path.size())
    Fail("value inside the header or its own record header", path);
  if (at + value->size() > begin + stated) Fail("value past the block's stated length", path);

  const std::uint8_t* key = at - path.size();
  if (key[-4] != (path.size() & 0xFF) || key[-3] != path.size() >> 8 ||
      key[-2] != (value->size() & 0xFF) || key[-1] != value->size() >> 8)
    Fail("value without its record's lengths", path);
  for (std::size_t i = 0; i < path.size(); ++i)
    if (std::tolower(key[i]) != std::tolower(static_cast<unsigned char>(path[i])))
      Fail("value under another key", path);

  TBytes again;
  if (!platform::VerQueryValue(block.first(stated), path, &again) || again.data() != at ||
      again.size() != value->size())
    Fail("another answer from exactly the stated bytes", path);
  if (!platform::VerQueryValue(block, Lower(path), &again) || again.data() != at)
    Fail("another answer for the path in lower case", path);
  return true;
}

// The start-up's read of a block in memory: the version it should find.
platform::TAppVersion VersionOf(TBytes block) {
  platform::TAppVersion version;
  for (const std::string_view path :
       {std::string_view("\\"), std::string_view("\\StringFileInfo"),
        std::string_view("\\StringFileInfo\\041904E3\\FileVersion")}) {
    TBytes ignored;
    (void)Query(block, path, &ignored);
  }
  TBytes translation;
  if (!Query(block, platform::kTranslationPath, &translation) || translation.size() < 4)
    return version;
  char table[9];
  std::snprintf(table, sizeof table, "%02X%02X%02X%02X", translation[1], translation[0],
                translation[3], translation[2]);
  std::string path(platform::kStringFileInfoPath);
  path += table;
  path += platform::kFileVersionName;
  TBytes value;
  if (!Query(block, path, &value)) return version;
  const std::string text(value.begin(), value.end());
  unsigned numbers[3] = {0, 0, 0};
  (void)std::sscanf(text.c_str(), "%u.%u.%u", &numbers[0], &numbers[1], &numbers[2]);
  version.Major = numbers[0];
  version.Minor = numbers[1];
  version.Release = numbers[2];
  return version;
}

// The input as a file, for the start-up's own read through the file.
class TScratchFile {
 public:
  TScratchFile() : FFd(::memfd_create("fuzz_version_block", 0)) {
    if (FFd < 0) std::abort();
    FPath = "/proc/self/fd/" + std::to_string(FFd);
  }
  const std::string& Hold(TBytes bytes) {
    if (::ftruncate(FFd, 0) != 0 ||
        ::pwrite(FFd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
      std::abort();
    return FPath;
  }

 private:
  int FFd;
  std::string FPath;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (__sanitizer_install_malloc_and_free_hooks)
    __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TScratchFile file;
  const TBytes image(data, size);

  // As an executable: a section found lies inside the file, and no buffer is larger than
  // the file (a header may claim anything).
  platform::TElfSection section;
  bool found = false;
  const std::size_t largest =
      LargestAllocation([&] { found = platform::FindElfSection(image, ".zversion", &section); });
  if (largest > size + 64) Fail("an allocation larger than the file", ".zversion");
  if (found && (section.Offset > size || section.Size > size - section.Offset))
    Fail("section outside the file", ".zversion");

  // The start-up reads the same file the same way: the block's stated length taken from
  // its header, bounded by the section.
  platform::TAppVersion expected;
  if (found && section.Size >= platform::kVersionHeaderSize && section.Size <= (64u << 10)) {
    const TBytes block = image.subspan(section.Offset, section.Size);
    const std::uint32_t stated = Le32(block, 8);
    if (std::string_view(reinterpret_cast<const char*>(block.data()), 4) ==
            platform::kVersionMagic &&
        stated >= platform::kVersionHeaderSize && stated <= block.size())
      expected = VersionOf(block.first(stated));
    (void)VersionOf(block);  // the whole section, longer than the stated length
  }
  const platform::TAppVersion read = platform::ReadProgramVersion(file.Hold(image));
  if (!(read == expected)) Fail("the file read differs from the read in memory", "");

  // As a bare version block.
  (void)VersionOf(image);
  return 0;
}
