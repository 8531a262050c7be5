#include "UmockdevBed.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

void EnterUmockdevBed(char** argv) {
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr) return;
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    std::perror("/proc/self/exe");
    std::exit(1);
  }
  self[length] = '\0';
  // The wrapper preloads its library ahead of a sanitizer's runtime; AddressSanitizer's
  // check of that order is all that objects (the library replaces no allocation).
  std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
  ::setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
  std::vector<char*> args{const_cast<char*>(ZEPHYRION_UMOCKDEV_WRAPPER), self};
  for (char** arg = argv + 1; *arg != nullptr; ++arg) args.push_back(*arg);
  args.push_back(nullptr);
  // The runtime folder made for this process is still empty; the run under the
  // wrapper makes its own.
  if (const char* folder = std::getenv("XDG_RUNTIME_DIR")) ::rmdir(folder);
  ::execv(args[0], args.data());
  std::perror(ZEPHYRION_UMOCKDEV_WRAPPER);
  std::exit(1);
}

namespace {

std::string Owned(gchar* text) {
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

// A pseudo-terminal whose other end is left for the driver to open by its path.
bool OpenPty(int& master, std::string& slavePath) {
  master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (master < 0) return false;
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0) {
    ::close(master);
    master = -1;
    return false;
  }
  // Raw on both sides until the driver sets its own mode: no echo of what we send.
  termios mode{};
  if (::tcgetattr(master, &mode) == 0) {
    ::cfmakeraw(&mode);
    ::tcsetattr(master, TCSANOW, &mode);
  }
  slavePath = name;
  return true;
}

}  // namespace

TTtyBed::TTtyBed() {
  std::string base = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
  std::string pattern = base + "/zephyrion-tty-nodes-XXXXXX";
  if (::mkdtemp(pattern.data()) != nullptr) {
    FNodeDir = pattern;
    ::setenv("ZEPHYRION_TTY_NODE_DIR", FNodeDir.c_str(), 1);
  }
  // Only now: the bed starts a thread of its own that reads the environment, and
  // setenv may move the environment under a reader's feet. The bed itself names its
  // folder in UMOCKDEV_DIR after that thread has started: with the name there already
  // (empty, which redirects nothing) that set only replaces its value.
  ::setenv("UMOCKDEV_DIR", "", 0);
  FBed = umockdev_testbed_new();
}

TTtyBed::~TTtyBed() {
  if (!FNodeDir.empty()) {
    for (int k = 0; k < FNextTty; ++k)
      ::unlink((FNodeDir + "/ttyUSB" + std::to_string(k)).c_str());
    ::rmdir(FNodeDir.c_str());
  }
  if (FBed != nullptr) g_object_unref(FBed);
}

bool TTtyBed::AddBridge(const std::string& usbName, const std::string& product,
                        const std::string& serial, TTtyNode& node, std::uint16_t vendor) {
  if (!IsReady()) return false;
  char vendorText[8];
  std::snprintf(vendorText, sizeof vendorText, "%04x", vendor);
  const std::string tty = "ttyUSB" + std::to_string(FNextTty++);

  TTtyNode made;
  if (!OpenPty(made.Master, made.SlavePath)) return false;
  const std::string link = FNodeDir + "/" + tty;
  if (::symlink(made.SlavePath.c_str(), link.c_str()) != 0) {
    ::close(made.Master);
    return false;
  }
  made.DevNode = "/dev/" + tty;
  made.UsbSyspath = Owned(umockdev_testbed_add_device(
      FBed, "usb", usbName.c_str(), nullptr,
      /* attributes */ "idVendor", vendorText, "idProduct", "6001", "product", product.c_str(),
      "serial", serial.c_str(), "bcdDevice", "0600", nullptr,
      /* properties */ "DEVTYPE", "usb_device", nullptr));
  const std::string interface = Owned(umockdev_testbed_add_device(
      FBed, "usb", (usbName + ":1.0").c_str(), made.UsbSyspath.c_str(),
      /* attributes */ "bInterfaceNumber", "00", nullptr,
      /* properties */ "DEVTYPE", "usb_interface", "DRIVER", "ftdi_sio", nullptr));
  made.PortSyspath = Owned(umockdev_testbed_add_device(FBed, "usb-serial", tty.c_str(),
                                                       interface.c_str(),
                                                       /* attributes */ "latency_timer", "16",
                                                       nullptr, /* properties */ nullptr));
  made.TtySyspath =
      Owned(umockdev_testbed_add_device(FBed, "tty", tty.c_str(), made.PortSyspath.c_str(),
                                        /* attributes */ "dev", "188:0", nullptr,
                                        /* properties */ "MAJOR", "188", "MINOR", "0",
                                        "ID_BUS", "usb", "ID_VENDOR_ID", vendorText, nullptr));
  if (made.UsbSyspath.empty() || interface.empty() || made.PortSyspath.empty() ||
      made.TtySyspath.empty()) {
    ::unlink(link.c_str());
    ::close(made.Master);
    return false;
  }
  // Named after adding, so that umockdev makes no node of its own for it.
  umockdev_testbed_set_property(FBed, made.TtySyspath.c_str(), "DEVNAME", made.DevNode.c_str());
  node = made;
  return true;
}

std::string TTtyBed::AddUsb(const std::string& usbName, const char* vendor,
                            const std::string& product, const std::string& serial) {
  return Owned(umockdev_testbed_add_device(
      FBed, "usb", usbName.c_str(), nullptr,
      /* attributes */ "idVendor", vendor, "product", product.c_str(), "serial", serial.c_str(),
      nullptr,
      /* properties */ "DEVTYPE", "usb_device", nullptr));
}

std::string TTtyBed::AddPlainTty(const std::string& name) {
  const std::string syspath = Owned(umockdev_testbed_add_device(
      FBed, "tty", name.c_str(), nullptr, /* attributes */ "dev", "4:64", nullptr,
      /* properties */ "MAJOR", "4", "MINOR", "64", nullptr));
  if (!syspath.empty())
    umockdev_testbed_set_property(FBed, syspath.c_str(), "DEVNAME", ("/dev/" + name).c_str());
  return syspath;
}

void TTtyBed::Remove(TTtyNode& node, bool announce) {
  if (node.UsbSyspath.empty()) return;
  if (announce) {
    // The kernel announces the children first and the USB device last.
    umockdev_testbed_uevent(FBed, node.TtySyspath.c_str(), "remove");
    umockdev_testbed_uevent(FBed, node.UsbSyspath.c_str(), "remove");
  }
  umockdev_testbed_remove_device(FBed, node.UsbSyspath.c_str());
  ::unlink((FNodeDir + node.DevNode.substr(node.DevNode.rfind('/'))).c_str());
  if (node.Master >= 0) ::close(node.Master);
  node = TTtyNode{};
}

std::string TTtyBed::SysFile(const std::string& syspath, const char* attribute) const {
  return Owned(umockdev_testbed_get_root_dir(FBed)) + syspath + "/" + attribute;
}

int TTtyBed::LatencyTimer(const TTtyNode& node) const {
  std::ifstream in(SysFile(node.PortSyspath, "latency_timer"));
  int value = -1;
  if (!(in >> value)) return -1;
  return value;
}

void TTtyBed::RemoveLatencyTimer(const TTtyNode& node) {
  ::unlink(SysFile(node.PortSyspath, "latency_timer").c_str());
}

void TTtyBed::Send(const std::string& syspath, const char* action) {
  umockdev_testbed_uevent(FBed, syspath.c_str(), action);
}

void TTtyBed::Forget(const std::string& syspath) {
  umockdev_testbed_remove_device(FBed, syspath.c_str());
}

TTtyBed& SharedBed() {
  static TTtyBed bed;
  return bed;
}
