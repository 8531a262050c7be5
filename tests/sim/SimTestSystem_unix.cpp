/*
 * Does the suites' system work with POSIX calls: loads the driver library with dlopen, runs child
 * programs through popen and reads their joined output, and holds Unix socket addresses. A child's
 * command line is built from words quoted by ShellWord, so the shell passes them on unchanged.
 * Environment changes for a child go through the env program and leave this process as it was.
 */
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SimTestSystem.h"

namespace simtest {
namespace {

// One word for the shell, whatever it holds.
std::string ShellWord(const std::string& text) {
  // Inside single quotes only the quote itself is special: it's becomes 'it'\''s', and empty text
  // becomes '', still one argument.
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

}  // namespace

std::string LinkedDriverFile() {
  // The SONAME makes a dlopen() of the build's file the instance the program linked.
  return ZSIM_LIBRARY_FILE;
}

void* OpenLibrary(const std::string& file, std::string& error) {
  // RTLD_NOW resolves function references at load, so an unresolved one fails here with a reason
  // instead of at a later call.
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) error = dlerror();
  return library;
}

void* LibrarySymbol(void* library, const char* name) {
  return dlsym(library, name);
}

void CloseLibrary(void* library) {
  dlclose(library);
}

void SetEnvironment(const char* name, const char* value) {
  setenv(name, value, 1);
}

void UnsetEnvironment(const char* name) {
  unsetenv(name);
}

TRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                const std::vector<TEnvChange>& env) {
  std::string line;
  if (!env.empty()) {
    // env takes its removals before its assignments.
    line = "env";
    for (const TEnvChange& change : env)
      if (!change.Value) line += " -u " + ShellWord(change.Name);
    for (const TEnvChange& change : env)
      if (change.Value) line += " " + ShellWord(change.Name + "=" + *change.Value);
    line += " ";
  }
  line += ShellWord(program);
  for (const std::string& arg : args) line += " " + ShellWord(arg);
  // Left unquoted, since the shell itself must act on it.
  line += " 2>&1";

  TRun result;
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  // Reads to the end of the output before pclose, so a child that writes much cannot stall on a
  // full pipe.
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
    result.Out.append(chunk, n);
  const int status = pclose(pipe);
  result.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string OwnProgramFile() {
  // Uses the number, not "self", which in the child would name the shell or env.
  return "/proc/" + std::to_string(getpid()) + "/exe";
}

std::string PrivateControlAddress(const char* tag) {
  return "/tmp/zsim-test-" + std::to_string(getpid()) + "-" + tag + ".sock";
}

bool ControlAddressGone(const std::string& address) {
  struct stat info {};
  return stat(address.c_str(), &info) != 0;
}

TAddressHolder::TAddressHolder(const std::string& address) : FAddress(address) {
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  // The path needs room for its closing null; one too long leaves Holds() false.
  if (address.size() >= sizeof un.sun_path) return;
  std::memcpy(un.sun_path, address.c_str(), address.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // bind fails if the file already exists, even with no listener behind it.
  if (bind(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return;
  }
  FHandle = fd;
}

TAddressHolder::~TAddressHolder() {
  // An address that was not obtained belongs to someone else, so its file stays.
  if (!Holds()) return;
  close(static_cast<int>(FHandle));
  unlink(FAddress.c_str());
}

}  // namespace simtest
