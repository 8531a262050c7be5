// zephyrion-ttybed-run: starts a program with a simulated Zephyrion device behind a USB
// serial bridge on umockdev's bed, reached through the tty driver over a pseudo-terminal,
// as a real device is through /dev/ttyUSB*. The program needs the tty driver beside it
// (build with -DZEPHYRION_DRIVER=tty, or put build/<preset>/tty/libftd2xx.so next to a
// copy of it). Lines on standard input steer the device: "unplug", "plug", "rate N"
// (lines per second), "quit". The simulator's control socket is on too, for
// zephyrion-simctl, whose plug and unplug the bed follows as it follows those lines.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/DeviceBed.h"
#include "../support/UmockdevBed.h"

namespace {

// One plug state for both roads (standard input, zephyrion-simctl), so that a device is
// put on the bed once and taken off once.
std::mutex gBedMutex;
bool gAttached = true;

void SetPlugged(int dev, bool plugged) {
  std::lock_guard lock(gBedMutex);
  if (plugged == gAttached) return;
  gAttached = plugged;
  if (plugged)
    devbed::Plug(dev);
  else
    devbed::Unplug(dev);
}

// Where the simulator tells the plugs made through zephyrion-simctl (sim/SimHotplug.h): a
// datagram socket in the node folder, which the bed removes with itself. -1 without one.
int HotplugSocket(const std::string& folder) {
  const std::string path = folder + "/hotplug";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  ::setenv("ZEPHYRION_SIM_HOTPLUG", path.c_str(), 1);
  return fd;
}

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
  const int hotplug = HotplugSocket(devbed::Bed().NodeDir());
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
        SetPlugged(dev, false);
      } else if (line == "plug") {
        SetPlugged(dev, true);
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
  if (hotplug >= 0) {
    // "plug" or "unplug", then the slot, then the rest, separated by 0x1f: only our slot
    // is on the bed.
    std::thread([dev, hotplug] {
      char message[512];
      for (ssize_t n; (n = ::recv(hotplug, message, sizeof message, 0)) > 0;) {
        const std::string text(message, static_cast<std::size_t>(n));
        const std::string slot = "\x1f" + std::to_string(dev);
        if (text.rfind("plug" + slot + "\x1f", 0) == 0) SetPlugged(dev, true);
        if (text == "unplug" + slot) SetPlugged(dev, false);
      }
    }).detach();
  }

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  {
    std::lock_guard lock(gBedMutex);
    devbed::Reset();
  }
  if (hotplug >= 0) ::unlink((devbed::Bed().NodeDir() + "/hotplug").c_str());
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
