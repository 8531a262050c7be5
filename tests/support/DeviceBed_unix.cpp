#include "DeviceBed.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QFile>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "FtDriverApi.h"
#include "UmockdevBed.h"

namespace devbed {
namespace {

#ifdef ZEPHYRION_TTY_BACKEND
constexpr bool kThroughTty = true;
#else
constexpr bool kThroughTty = false;
#endif

// A USB path not used before in this process (umockdev cannot add a path again after a
// removal), on a bus of the slot's own: the tty driver lists by USB path, so the order is
// the simulated driver's, slot by slot.
std::string UsbName(int dev) {
  static int port = 0;
  return std::to_string(dev + 1) + "-" + std::to_string(++port);
}

// The slot's position in the simulated driver's list: plugged devices before it.
int ListedIndex(int dev) {
  int index = 0;
  for (int d = 0; d < dev; ++d) {
    zsim_device_status s{};
    if (zsim_get_status(d, &s) == 0 && s.plugged) ++index;
  }
  return index;
}

// Commands reach the device as separate writes but arrive here as one stream: split it
// again where a command the firmware knows begins, as its command parser does.
std::vector<std::string> SplitCommands(const std::string& bytes) {
  static const std::array<const char*, 4> kStarts = {"FL_READ_VERSION$", "DEV_START_DEBUG",
                                                     "DEV_STOP_DEBUG", "CHANGE_DEBUG:"};
  std::vector<std::string> commands;
  std::size_t from = 0;
  for (std::size_t at = 1; at < bytes.size(); ++at) {
    for (const char* start : kStarts) {
      if (bytes.compare(at, std::strlen(start), start) == 0) {
        commands.push_back(bytes.substr(from, at - from));
        from = at;
        break;
      }
    }
  }
  if (from < bytes.size()) commands.push_back(bytes.substr(from));
  return commands;
}

// One simulated device behind its pseudo-terminal. The program's opens and closes of the
// node (seen through inotify) open and close the simulated device, what the program
// writes becomes the device's commands, and what the device sends goes to the program.
class TBridge {
 public:
  TBridge(int dev, int master, const std::string& slavePath)
      : FDev(dev), FMaster(master),
        FInotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        FWake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    inotify_add_watch(FInotify, slavePath.c_str(), IN_OPEN | IN_CLOSE);
    FThread = std::thread([this] { Run(); });
  }
  ~TBridge() {
    FStop = true;
    Poke();
    FThread.join();
    CloseDevice();
    ::close(FInotify);
    ::close(FWake);
  }
  TBridge(const TBridge&) = delete;
  TBridge& operator=(const TBridge&) = delete;

  // Returns once the bridge has made two full rounds after the call.
  void Settle() {
    std::unique_lock lock(FMutex);
    const std::uint64_t target = FRounds + 2;
    Poke();
    FRoundDone.wait(lock, [&] { return FRounds >= target; });
  }

  long long CpuUs() {
    clockid_t clock{};
    timespec t{};
    if (pthread_getcpuclockid(FThread.native_handle(), &clock) != 0 ||
        ::clock_gettime(clock, &t) != 0)
      return -1;
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
  }

 private:
  void Poke() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(FWake, &one, sizeof one);
  }

  void Run() {
    while (!FStop) {
      std::array<pollfd, 3> fds{{{FInotify, POLLIN, 0}, {FWake, POLLIN, 0}, {FMaster, 0, 0}}};
      if (FOpeners > 0) fds[2].events = static_cast<short>(POLLIN | (FOut.empty() ? 0 : POLLOUT));
      // The device's side has no descriptor to wait on: look at it every millisecond.
      ::poll(fds.data(), fds.size(), FSim != nullptr ? 1 : 20);
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(FWake, &count, sizeof count);
      TakeOpensAndCloses();
      if (FSim != nullptr) {
        HostToDevice();
        DeviceToHost();
      }
      std::lock_guard lock(FMutex);
      ++FRounds;
      FRoundDone.notify_all();
    }
  }

  void TakeOpensAndCloses() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(FInotify, buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_OPEN) {
          if (FOpeners++ == 0) OpenDevice();
        } else if (event->mask & IN_CLOSE) {
          // What the program wrote before it closed is still the device's.
          if (FSim != nullptr) HostToDevice();
          if (FOpeners > 0 && --FOpeners == 0) CloseDevice();
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  void OpenDevice() {
    ftapi::Handle handle = nullptr;
    if (FT_Open(ListedIndex(FDev), &handle) == ftapi::kOk) FSim = handle;
  }
  void CloseDevice() {
    if (FSim != nullptr) FT_Close(FSim);
    FSim = nullptr;
    // What the device sent and the program did not take is gone with the close (the
    // driver empties the node's queues at its next open).
    FOut.clear();
    FHeld = 0;
  }

  void HostToDevice() {
    std::string bytes;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(FMaster, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    for (std::string& command : SplitCommands(bytes)) {
      ftapi::Dword written = 0;
      FT_Write(FSim, command.data(), static_cast<ftapi::Dword>(command.size()), &written);
    }
  }

  // A real bridge's bytes reach the tty from the kernel, which no busy machine delays; this
  // thread may be. So that a delay here does not cut a reply that a real link would carry
  // whole, bytes still arriving wait (at most 2 ms) until the device pauses.
  void DeviceToHost() {
    if (FOut.empty()) {
      ftapi::Dword waiting = 0;
      if (FT_GetQueueStatus(FSim, &waiting) != ftapi::kOk || waiting == 0) return;
      const auto now = std::chrono::steady_clock::now();
      if (FHeld == 0) FHeldSince = now;
      const bool growing = waiting != FHeld;
      FHeld = waiting;
      if (growing && now - FHeldSince < std::chrono::milliseconds(2)) return;
      FHeld = 0;
      FOut.resize(std::min<ftapi::Dword>(waiting, 1u << 16));
      ftapi::Dword got = 0;
      FT_Read(FSim, FOut.data(), static_cast<ftapi::Dword>(FOut.size()), &got);
      FOut.resize(got);
    }
    // The program's input queue may be full: the rest waits for the next round.
    const ssize_t n = ::write(FMaster, FOut.data(), FOut.size());
    if (n > 0) FOut.erase(0, static_cast<std::size_t>(n));
  }

  const int FDev;
  const int FMaster;
  const int FInotify;
  const int FWake;
  std::thread FThread;
  std::atomic<bool> FStop{false};
  int FOpeners = 0;
  ftapi::Handle FSim = nullptr;
  std::string FOut;  // sent by the device, not yet taken by the pseudo-terminal
  std::mutex FMutex;
  std::condition_variable FRoundDone;
  std::uint64_t FRounds = 0;
  ftapi::Dword FHeld = 0;  // bytes the device had queued at the last look, not yet taken
  std::chrono::steady_clock::time_point FHeldSince;
};

struct TSlot {
  std::string Description;
  std::string Serial;
  std::string UsbSyspath;  // the notice bed's USB device (simulated driver)
  TTtyNode Node;           // the bridge's node (tty driver)
  std::unique_ptr<TBridge> Bridge;
};

struct TState {
  TTtyBed* Bed = nullptr;  // in use once asked for
  std::map<int, TSlot> Slots;
};

TState& State() {
  static TState state;
  return state;
}

// Takes the slot off the bed: the bridge stops, the node is hung up and removed, and
// the USB device's "remove" is announced.
// Forgotten, it leaves the bed altogether.
void Detach(TSlot& slot, bool forget, bool announce = true) {
  TState& s = State();
  slot.Bridge.reset();
  if (!slot.Node.UsbSyspath.empty()) {
    s.Bed->Remove(slot.Node, announce);
  } else if (!slot.UsbSyspath.empty()) {
    if (announce) s.Bed->Send(slot.UsbSyspath, "remove");
    if (forget) {
      s.Bed->Forget(slot.UsbSyspath);
      slot.UsbSyspath.clear();
    }
  }
}

// Puts the slot on the bed, announced with "add".
void Attach(int dev) {
  TState& s = State();
  TSlot& slot = s.Slots[dev];
  if (kThroughTty) {
    if (Bed().AddBridge(UsbName(dev), slot.Description, slot.Serial, slot.Node))
      slot.Bridge = std::make_unique<TBridge>(dev, slot.Node.Master, slot.Node.SlavePath);
  } else if (s.Bed != nullptr) {
    if (slot.UsbSyspath.empty())
      slot.UsbSyspath = s.Bed->AddUsb(UsbName(dev), "0403", slot.Description, slot.Serial);
    else
      s.Bed->Send(slot.UsbSyspath, "add");
  }
}

}  // namespace

int NoticesPerPlug() { return kThroughTty ? 2 : 1; }
std::string DriverLibrary() { return ZEPHYRION_DRIVER_LIBRARY; }
std::string DriverFolder() {
  const std::string path = DriverLibrary();
  return path.substr(0, path.rfind('/') + 1);
}

bool PlaceDriver(const QString& folder) {
  return QFile::link(QString::fromStdString(DriverLibrary()), folder + QStringLiteral("/libftd2xx.so"));
}

QStringList PlacedDriverFiles() { return {QStringLiteral("libftd2xx.so")}; }

TTtyBed& Bed() {
  TState& s = State();
  if (s.Bed == nullptr) s.Bed = &SharedBed();
  return *s.Bed;
}

void Reset() {
  TState& s = State();
  for (auto& [dev, slot] : s.Slots) Detach(slot, true);
  s.Slots.clear();
  zsim_reset();
  zsim_clear_devices();
}

int Add(const char* description, const char* serial) {
  const int dev = zsim_add_device(description, serial);
  if (dev < 0) return dev;
  TSlot& slot = State().Slots[dev];
  // As the simulator keeps them: a bridge's strings are as long as the driver lists.
  slot.Description = std::string(description).substr(0, 63);
  slot.Serial = std::string(serial).substr(0, 15);
  Attach(dev);
  return dev;
}

void Unplug(int dev) {
  zsim_unplug(dev);
  auto it = State().Slots.find(dev);
  if (it != State().Slots.end()) Detach(it->second, false);
}

void UnplugQuietly(int dev) {
  zsim_unplug(dev);
  auto it = State().Slots.find(dev);
  if (it != State().Slots.end()) Detach(it->second, false, false);
}

void Plug(int dev) {
  zsim_plug(dev);
  Attach(dev);
}

void Settle() {
  for (auto& [dev, slot] : State().Slots)
    if (slot.Bridge) slot.Bridge->Settle();
}

long long BridgeCpuUs(int dev) {
  auto it = State().Slots.find(dev);
  if (it == State().Slots.end() || !it->second.Bridge) return -1;
  return it->second.Bridge->CpuUs();
}

zsim_device_status Status(int dev) {
  Settle();
  zsim_device_status status{};
  zsim_get_status(dev, &status);
  return status;
}

}  // namespace devbed
