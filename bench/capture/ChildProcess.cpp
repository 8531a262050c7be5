/*
 * Spawns child processes, polls, stops and reaps them, and stages a program copy with libftd2xx.so
 * beside it in a temporary folder. Start stores the pid that Running and Stop share; it returns to
 * -1 once the child is reaped, so a later Stop cannot signal a pid the system has since reused.
 * Stop waits by calling Running, so whichever of the two sees the child end also reaps it.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "ProcStat.h"

extern char** environ;

namespace fs = std::filesystem;

std::vector<std::string> ChildEnvironment(bool withBedPreload) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // rfind from position 0 tests just the start of the entry, so a variable whose value contains
    // LD_PRELOAD= is kept.
    if (!withBedPreload && text.rfind("LD_PRELOAD=", 0) == 0) continue;
    env.push_back(text);
  }
  return env;
}

bool TChildProcess::Start(const std::vector<std::string>& args,
                          const std::vector<std::string>& env, int stdinFd,
                          const std::string& stdoutPath, const std::string& stderrPath) {
  // Both arrays borrow the strings' buffers, so args and env must stay unchanged until the spawn
  // returns; a null pointer ends each array.
  std::vector<char*> argv, envp;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const int outFlags = O_WRONLY | O_CREAT | O_TRUNC;
  posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.empty() ? "/dev/null" : stdoutPath.c_str(),
                                   outFlags, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), outFlags, 0644);
  // A process group of its own: nothing sent to the bench's terminal reaches it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int failed =
      posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // After a failed spawn the content of pid is unspecified, so -1 is stored and Running and Stop
  // then do nothing.
  FPid = failed == 0 ? pid : -1;
  return failed == 0;
}

bool TChildProcess::Running() {
  if (FPid <= 0) return false;
  int status = 0;
  // With WNOHANG the result is 0 while the child runs; its pid comes back once, when it has ended.
  if (::waitpid(FPid, &status, WNOHANG) == FPid) {
    FPid = -1;
    return false;
  }
  return true;
}

void TChildProcess::Stop() {
  if (!Running()) return;
  ::kill(FPid, SIGTERM);
  for (int waited = 0; waited < 5000; waited += 10) {
    if (!Running()) return;
    SleepMs(10);
  }
  ::kill(FPid, SIGKILL);
  // SIGKILL cannot be caught or ignored, so this wait may block without a time limit.
  int status = 0;
  ::waitpid(FPid, &status, 0);
  FPid = -1;
}

std::string MakeTempFolder(const char* stem) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern already holds the real path.
  return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

void RemoveFolder(const std::string& folder) {
  std::error_code ignored;
  if (!folder.empty()) fs::remove_all(folder, ignored);
}

TStagedProgram::TStagedProgram(const std::string& program, const std::string& fallbackDriver) {
  std::error_code error;
  FSource = fs::absolute(program, error).lexically_normal().string();
  if (!fs::is_regular_file(FSource, error)) {
    FError = FSource + ": no such program";
    return;
  }
  // Two levels up, then tty: /b/capture/prog gives /b/tty/libftd2xx.so.
  const fs::path own = fs::path(FSource).parent_path().parent_path() / "tty" / "libftd2xx.so";
  FDriver = fs::is_regular_file(own, error) ? own.string() : fallbackDriver;
  FFolder = MakeTempFolder("bench-capture-program");
  if (FFolder.empty()) {
    FError = "cannot make a folder for " + FSource;
    return;
  }
  const fs::path copy = fs::path(FFolder) / fs::path(FSource).filename();
  if (!fs::copy_file(FSource, copy, error) ||
      !fs::copy_file(FDriver, fs::path(FFolder) / "libftd2xx.so", error)) {
    FError = "cannot copy " + FSource + " and " + FDriver + ": " + error.message();
    return;
  }
  fs::permissions(copy, fs::perms::owner_all, fs::perm_options::add, error);
  // Set last, so Ready() stays false after the early returns above.
  FProgram = copy.string();
}

TStagedProgram::~TStagedProgram() {
  RemoveFolder(FFolder);
}
