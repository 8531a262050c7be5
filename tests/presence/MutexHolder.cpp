// Another process on a named mutex, for the presence suites.
//   abandon NAME  takes the mutex and ends without releasing it
//   hold NAME     takes it and keeps it until its standard input closes
// Prints "held" once it owns the mutex; exits 1 when it could not take it at once.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/NamedMutex.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto mutex = platform::TNamedMutex::Create(argv[2]);
  if (!mutex) return 1;
  const platform::TWaitResult wait = mutex->Wait(0);
  if (wait != platform::TWaitResult::WaitObject0 && wait != platform::TWaitResult::WaitAbandoned)
    return 1;
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  if (std::strcmp(argv[1], "abandon") == 0) _exit(0);  // no release, no destructor

  char buffer[64];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  mutex->Release();
  return 0;
}
