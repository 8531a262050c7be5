// zephyrion-ttybed-run: starts a program with a simulated Zephyrion device behind a USB
// serial bridge on umockdev's bed, reached through the tty driver over a pseudo-terminal,
// as a real device is through /dev/ttyUSB*. The program needs the tty driver beside it
// (build with -DZEPHYRION_DRIVER=tty, or put build/<preset>/tty/libftd2xx.so next to a
// copy of it). Lines on standard input steer the device: "unplug", "plug", "rate N"
// (lines per second), "quit". The simulator's control socket is on too, for
// zephyrion-simctl.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "../support/DeviceBed.h"
#include "../support/UmockdevBed.h"

namespace {

int Usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s [--serial S] [--rate LINES_PER_S] -- PROGRAM [ARGS...]\n"
               "stdin: unplug | plug | rate N | quit\n",
               self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string serial = "ZD000123";
  double rate = 50;
  int at = 1;
  for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
    if (std::strcmp(argv[at], "--serial") == 0 && at + 1 < argc) {
      serial = argv[++at];
    } else if (std::strcmp(argv[at], "--rate") == 0 && at + 1 < argc) {
      rate = std::atof(argv[++at]);
    } else {
      return Usage(argv[0]);
    }
  }
  if (at + 1 >= argc) return Usage(argv[0]);

  EnterUmockdevBed(argv);
  if (!devbed::Bed().IsReady()) {
    std::fprintf(stderr, "umockdev's test bed could not be made\n");
    return 1;
  }
  devbed::Reset();
  zsim_control_enable(1);
  const int dev = devbed::Add("Zephyrion WiFi Debug", serial.c_str());
  zsim_set_stream(rate, 0, 1);

  // The program inherits the bed (LD_PRELOAD, UMOCKDEV_DIR) and the node folder.
  const pid_t child = ::fork();
  if (child == 0) {
    ::execvp(argv[at + 1], argv + at + 1);
    std::perror(argv[at + 1]);
    ::_exit(127);
  }
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  ::signal(SIGINT, SIG_IGN);  // Ctrl+C reaches the program; we end with it

  std::thread([dev] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "unplug") {
        devbed::Unplug(dev);
      } else if (line == "plug") {
        devbed::Plug(dev);
      } else if (line.rfind("rate ", 0) == 0) {
        zsim_set_stream(std::atof(line.c_str() + 5), 0, 1);
      } else if (line == "quit") {
        break;
      } else {
        std::fprintf(stderr, "unknown: %s (unplug | plug | rate N | quit)\n", line.c_str());
        continue;
      }
      std::fprintf(stderr, "ok: %s\n", line.c_str());
    }
  }).detach();

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  devbed::Reset();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
