// The programs the bench measures, each a child process of its own, so that their CPU
// time is counted apart from the bench's (the test bed, the bridge and the device).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The bench's environment, with or without umockdev's preload (LD_PRELOAD): a program
// that lists devices through the bed needs it, one that only opens a node does not.
std::vector<std::string> ChildEnvironment(bool withBedPreload);

class TChildProcess {
 public:
  TChildProcess() = default;
  ~TChildProcess() { Stop(); }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // Starts args[0] (looked up in PATH when it has no slash) with its standard input on
  // stdinFd (-1: /dev/null), its standard output into stdoutPath (empty: /dev/null) and
  // its standard error into stderrPath.
  bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env,
             int stdinFd, const std::string& stdoutPath, const std::string& stderrPath);
  pid_t Pid() const { return FPid; }
  // False once it has ended (then reaped).
  bool Running();
  // SIGTERM (a program started from a script ignores SIGINT), then SIGKILL after 5 s.
  void Stop();

 private:
  pid_t FPid = -1;
};

// A program copied into a folder of its own with the tty driver beside it: the program
// loads libftd2xx.so from its own folder, found through its resolved path, so a link
// would find the original's folder instead.
class TStagedProgram {
 public:
  // The driver is the one of the program's own build (PROGRAM/../tty/libftd2xx.so) when
  // there is one, else fallbackDriver.
  TStagedProgram(const std::string& program, const std::string& fallbackDriver);
  ~TStagedProgram();
  TStagedProgram(const TStagedProgram&) = delete;
  TStagedProgram& operator=(const TStagedProgram&) = delete;

  bool Ready() const { return !FProgram.empty(); }
  const std::string& Program() const { return FProgram; }  // the copy
  const std::string& Source() const { return FSource; }
  const std::string& Driver() const { return FDriver; }  // where the driver came from
  const std::string& Error() const { return FError; }

 private:
  std::string FFolder, FProgram, FSource, FDriver, FError;
};

// A new empty folder under $TMPDIR or /tmp; empty on failure.
std::string MakeTempFolder(const char* stem);
void RemoveFolder(const std::string& folder);
