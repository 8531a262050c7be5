// What the simulator suites do through the system, per system (SimTestSystem_unix.cpp,
// SimTestSystem_win.cpp): the library by its file, the environment, child programs and
// the control channel's address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simtest {

// The simulated device's library file that this program linked: the one the tool would
// bind, so that loading it again yields the same simulator.
std::string LinkedDriverFile();

// Loads a library by its file (one more reference); null with the reason in error.
void* OpenLibrary(const std::string& file, std::string& error);
void* LibrarySymbol(void* library, const char* name);
void CloseLibrary(void* library);

// Changes this process's environment where both the C library and the system's own
// calls read it, and children inherit it. An empty value removes the variable on
// Windows, whose C library cannot hold one.
void SetEnvironment(const char* name, const char* value);
void UnsetEnvironment(const char* name);

struct TEnvChange {
  std::string Name;
  std::optional<std::string> Value;  // none: removed from the child's environment
};

struct TRun {
  int Exit = -1;    // -1: not started or did not exit normally
  std::string Out;  // standard output and standard error together
};

// Runs a program with these arguments, no shell between, and waits for its end. The
// child gets this process's environment with the changes applied.
TRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                const std::vector<TEnvChange>& env = {});

// This program's own file, to start it again as a child.
std::string OwnProgramFile();

// A control channel address no other process uses: a socket file on Linux, a pipe
// name on Windows.
std::string PrivateControlAddress(const char* tag);

// True when nothing is left at the address: no socket file, no pipe of that name.
bool ControlAddressGone(const std::string& address);

// A server of the test's own at a control address, as another process's listener
// would hold it; Holds() is false when the address was taken already.
class TAddressHolder {
 public:
  explicit TAddressHolder(const std::string& address);
  ~TAddressHolder();
  TAddressHolder(const TAddressHolder&) = delete;
  TAddressHolder& operator=(const TAddressHolder&) = delete;
  bool Holds() const { return FHandle != kNone; }

 private:
  static constexpr std::intptr_t kNone = -1;
  std::string FAddress;
  std::intptr_t FHandle = kNone;
};

}  // namespace simtest
