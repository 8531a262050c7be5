// The program's version block comes from a file on disk: a damaged executable must
// give no version, never a read outside the image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "platform/ElfSection.h"
#include "platform/VersionBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> image(data, size);

  // As an executable image: a section found must lie inside it.
  platform::TElfSection section;
  if (platform::FindElfSection(image, ".zversion", &section)) {
    if (section.Offset > size || section.Size > size - section.Offset) std::abort();
  }

  // As a version block: every value found lies inside the block.
  for (const char* path : {"\\VarFileInfo\\Translation", "\\StringFileInfo\\041904E3\\FileVersion",
                           "\\", "\\StringFileInfo"}) {
    std::span<const std::uint8_t> value;
    if (platform::VerQueryValue(image, path, &value) && !value.empty()) {
      if (value.data() < image.data() || value.data() + value.size() > image.data() + size)
        std::abort();
    }
  }
  return 0;
}
