// umockdev's test bed for suites that need the system's USB devices: notices as the
// kernel sends them, and USB serial bridges whose tty node is a pseudo-terminal the
// test holds the other end of.
#pragma once

#include <cstdint>
#include <string>

struct _UMockdevTestbed;

// Runs the program again under umockdev-wrapper unless it already is: the wrapper's
// preloaded library gives libudev (enumeration and monitors) the test bed instead of
// the kernel. Call first thing in main().
void EnterUmockdevBed(char** argv);

// A USB serial bridge on the bed: the USB device, its interface, the usb-serial port
// and the tty, as the kernel's serial driver lays them out in sysfs.
struct TTtyNode {
  std::string UsbSyspath;
  std::string PortSyspath;
  std::string TtySyspath;
  std::string DevNode;    // "/dev/ttyUSB<k>", as udev names it
  std::string SlavePath;  // the pseudo-terminal behind it, "/dev/pts/<n>"
  int Master = -1;        // our end: raw, non-blocking, close-on-exec
};

class TTtyBed;
// The process's bed, made on first use: umockdev keeps one bed per process, so every
// suite's notices and bridges share it. Make it before any thread starts.
TTtyBed& SharedBed();

class TTtyBed {
 public:
  // The bed, and an empty folder for the node links, exported as ZEPHYRION_TTY_NODE_DIR
  // (the tty driver opens nodes there: umockdev's preload would refuse a real
  // pseudo-terminal's ioctls on a node reached through the bed). Make it before any
  // thread starts: it sets the environment.
  TTtyBed();
  ~TTtyBed();
  TTtyBed(const TTtyBed&) = delete;
  TTtyBed& operator=(const TTtyBed&) = delete;

  bool IsReady() const { return FBed != nullptr && !FNodeDir.empty(); }
  const std::string& NodeDir() const { return FNodeDir; }

  // Plugs a bridge in at USB path usbName ("1-3", "2-1.4"): its devices are announced
  // with "add", the USB device first. Each bridge gets a tty name not used before on this
  // bed. False when the bed refused it.
  bool AddBridge(const std::string& usbName, const std::string& product,
                 const std::string& serial, TTtyNode& node, std::uint16_t vendor = 0x0403);
  // A USB device with no serial port (a mouse, or a bridge the simulated driver answers
  // for), announced with "add". Returns its sysfs path, empty on failure.
  std::string AddUsb(const std::string& usbName, const char* vendor, const std::string& product = {},
                     const std::string& serial = {});
  // A tty on the bed that no USB bridge is behind (a built-in serial port).
  std::string AddPlainTty(const std::string& name);
  // Unplugs it: the USB device's "remove" is announced, the tree and the node's link go,
  // and our end is closed, so whoever has the node open is hung up. Unannounced, it goes
  // as on a system that sends no notices.
  void Remove(TTtyNode& node, bool announce = true);

  // The port's latency_timer attribute as the driver left it (-1 when unreadable).
  int LatencyTimer(const TTtyNode& node) const;
  // Takes the attribute away, as a kernel without it (or a user who may not write it,
  // which root never is) leaves the driver.
  void RemoveLatencyTimer(const TTtyNode& node);

  // Takes a device off the bed without a word (its events were sent already).
  void Forget(const std::string& syspath);
  // Announces an event for a device of the bed ("add", "remove", "change").
  void Send(const std::string& syspath, const char* action);
  _UMockdevTestbed* Bed() const { return FBed; }

 private:
  std::string SysFile(const std::string& syspath, const char* attribute) const;

  _UMockdevTestbed* FBed = nullptr;
  std::string FNodeDir;
  int FNextTty = 0;
};
