// zephyrion-simbed-run: runs a program with the simulated device beside it on umockdev's
// test bed, so that plugging and unplugging the device from outside (zephyrion-simctl plug,
// unplug, add, clear, reset) reaches the program as udev events, the way a real device's
// do: the device tells the bed (ZEPHYRION_SIM_HOTPLUG, see sim/SimHotplug.h) and the bed
// adds its USB device and announces "add", or announces "remove". The program itself
// knows nothing of the bed: its own udev monitor takes the events.
//
//   zephyrion-simbed-run [-v] [--] PROGRAM [ARGS...]
//
// Ends with the program and with its exit code. Ctrl+C reaches the program from the
// terminal; SIGTERM and SIGHUP are passed on to it; if the bed itself is killed, the
// program gets SIGTERM. The bed's folders go with it.
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

bool gVerbose = false;

void Say(const std::string& text) {
  if (gVerbose) std::fprintf(stderr, "zephyrion-simbed-run: %s\n", text.c_str());
}

std::vector<std::string> Fields(const std::string& message) {
  std::vector<std::string> fields;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = message.find('\x1f', begin);
    fields.push_back(message.substr(begin, end - begin));
    if (end == std::string::npos) return fields;
    begin = end + 1;
  }
}

// The simulated devices as USB devices on the bed, one per slot. A slot keeps its device
// while it is unplugged, as DeviceBed does: umockdev cannot add a path again after a removal.
class TUsbBed {
 public:
  TUsbBed() : FBed(umockdev_testbed_new()) {}
  ~TUsbBed() {
    if (FBed != nullptr) g_object_unref(FBed);  // removes the bed's folder
  }
  TUsbBed(const TUsbBed&) = delete;
  TUsbBed& operator=(const TUsbBed&) = delete;

  bool IsReady() const { return FBed != nullptr; }

  // One message of the device: "plug" slot serial description, or "unplug" slot.
  void Take(const std::string& message) {
    const std::vector<std::string> f = Fields(message);
    if (f.size() >= 4 && f[0] == "plug") {
      Plug(std::atoi(f[1].c_str()), f[2], f[3]);
    } else if (f.size() >= 2 && f[0] == "unplug") {
      Unplug(std::atoi(f[1].c_str()));
    }
  }

 private:
  struct TSlot {
    std::string Syspath;
    std::string Serial;
    std::string Description;
    bool Plugged = false;
  };

  void Plug(int slot, const std::string& serial, const std::string& description) {
    TSlot& s = FSlots[slot];
    if (s.Plugged) return;
    if (!s.Syspath.empty() && (s.Serial != serial || s.Description != description)) {
      // Another device in the slot (a reset): the old one left with its "remove".
      umockdev_testbed_remove_device(FBed, s.Syspath.c_str());
      s.Syspath.clear();
    }
    if (s.Syspath.empty()) {
      // A bus of the slot's own, a port not used before.
      const std::string name = std::to_string(slot + 1) + "-" + std::to_string(++FPorts);
      gchar* path = umockdev_testbed_add_device(
          FBed, "usb", name.c_str(), nullptr,
          /* attributes */ "idVendor", "0403", "idProduct", "6001", "product", description.c_str(),
          "serial", serial.c_str(), nullptr,
          /* properties */ "DEVTYPE", "usb_device", "ID_VENDOR_ID", "0403", "ID_MODEL_ID", "6001",
          "ID_SERIAL_SHORT", serial.c_str(), nullptr);
      if (path == nullptr) return;
      s.Syspath = path;
      g_free(path);
      s.Serial = serial;
      s.Description = description;
      Say("add " + s.Syspath + " (slot " + std::to_string(slot) + ", " + serial + ")");
    } else {
      umockdev_testbed_uevent(FBed, s.Syspath.c_str(), "add");
      Say("add " + s.Syspath + " again");
    }
    s.Plugged = true;
  }

  void Unplug(int slot) {
    auto it = FSlots.find(slot);
    if (it == FSlots.end() || !it->second.Plugged) return;
    umockdev_testbed_uevent(FBed, it->second.Syspath.c_str(), "remove");
    it->second.Plugged = false;
    Say("remove " + it->second.Syspath);
  }

  UMockdevTestbed* FBed;
  std::map<int, TSlot> FSlots;
  int FPorts = 0;
};

// The socket the device tells its plugs to, in a private folder of its own.
class THotplugSocket {
 public:
  THotplugSocket() {
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    if (base == nullptr || *base == '\0') base = std::getenv("TMPDIR");
    if (base == nullptr || *base == '\0') base = "/tmp";
    std::string folder = std::string(base) + "/zephyrion-simbed-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) return;
    FFolder = folder;
    const std::string path = FFolder + "/hotplug";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (FFd >= 0 && ::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      FPath = path;
    }
  }
  ~THotplugSocket() {
    if (FFd >= 0) ::close(FFd);
    if (!FPath.empty()) ::unlink(FPath.c_str());
    if (!FFolder.empty()) ::rmdir(FFolder.c_str());
  }
  THotplugSocket(const THotplugSocket&) = delete;
  THotplugSocket& operator=(const THotplugSocket&) = delete;

  const std::string& Path() const { return FPath; }
  int Fd() const { return FFd; }

 private:
  std::string FFolder;
  std::string FPath;
  int FFd = -1;
};

// Runs this program again under umockdev-wrapper unless it already is: the bed's own
// calls (its events name devices by their sysfs paths) and the program it starts need
// umockdev's library in front. A sanitizer's runtime objects to that order, and only to it.
bool Preloaded() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

void EnterPreload(char** argv) {
  if (Preloaded()) return;
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string options = std::string(asan != nullptr ? asan : "") +
                              (asan != nullptr && *asan != '\0' ? ":" : "") +
                              "verify_asan_link_order=0";
  ::setenv("ASAN_OPTIONS", options.c_str(), 1);
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return;
  self[length] = '\0';
  std::vector<char*> args{const_cast<char*>(ZEPHYRION_UMOCKDEV_WRAPPER), self};
  for (char** arg = argv + 1; *arg != nullptr; ++arg) args.push_back(*arg);
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  std::perror(ZEPHYRION_UMOCKDEV_WRAPPER);  // on without the bed's events
}

int Usage(const char* self) {
  std::fprintf(stderr, "usage: %s [-v] [--] PROGRAM [ARGS...]\n", self);
  return 2;
}

int ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int at = 1;
  for (; at < argc && argv[at][0] == '-'; ++at) {
    if (std::strcmp(argv[at], "--") == 0) {
      ++at;
      break;
    }
    if (std::strcmp(argv[at], "-v") != 0) return Usage(argv[0]);
    gVerbose = true;
  }
  if (at >= argc) return Usage(argv[0]);
  EnterPreload(argv);

  // The signals the bed answers come through a descriptor, blocked before the bed starts
  // its threads. Ctrl+C is the terminal's to give the program, which is in the same
  // process group.
  sigset_t handled;
  sigemptyset(&handled);
  for (const int signal : {SIGCHLD, SIGTERM, SIGHUP}) sigaddset(&handled, signal);
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &handled, &previous);
  const int signals = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);

  // The bed sets UMOCKDEV_DIR, which the program inherits with the socket's name and the
  // preload.
  THotplugSocket hotplug;
  std::optional<TUsbBed> bed;
  if (Preloaded()) bed.emplace();
  if (bed && bed->IsReady() && !hotplug.Path().empty()) {
    ::setenv("ZEPHYRION_SIM_HOTPLUG", hotplug.Path().c_str(), 1);
  } else {
    std::fprintf(stderr,
                 "zephyrion-simbed-run: umockdev's test bed could not be made: the program runs "
                 "without device events (\"Поиск\" still finds the device)\n");
  }

  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    // Never left behind by a bed that was killed.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);
    ::execvp(argv[at], argv + at);
    std::perror(argv[at]);
    ::_exit(127);
  }
  if (child < 0 || signals < 0) {
    std::perror("zephyrion-simbed-run");
    return 1;
  }
  ::signal(SIGINT, SIG_IGN);

  int status = 0;
  for (bool running = true; running;) {
    pollfd fds[2] = {{signals, POLLIN, 0}, {hotplug.Fd(), POLLIN, 0}};
    if (::poll(fds, hotplug.Fd() >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
    signalfd_siginfo info{};
    while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGCHLD) {
        if (::waitpid(child, &status, WNOHANG) == child) running = false;
      } else {
        ::kill(child, static_cast<int>(info.ssi_signo));
      }
    }
    char message[512];
    for (ssize_t n;
         hotplug.Fd() >= 0 && (n = ::recv(hotplug.Fd(), message, sizeof message, 0)) > 0;)
      if (bed) bed->Take(std::string(message, static_cast<std::size_t>(n)));
  }
  return ExitCode(status);
}
