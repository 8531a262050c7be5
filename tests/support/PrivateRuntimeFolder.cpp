// Every test process gets a runtime folder of its own (inherited by the programs
// it starts), so that the named mutexes and control sockets of suites running at
// the same time never meet.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string gFolder;

void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(gFolder, ignored);
}

const bool gPrivateRuntimeFolder = [] {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") +
                        "/zephyrion-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return false;  // made 0700
  gFolder = pattern;
  ::setenv("XDG_RUNTIME_DIR", gFolder.c_str(), 1);
  std::atexit(RemoveFolder);
  return true;
}();

}  // namespace
