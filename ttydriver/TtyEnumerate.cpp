#include "TtyEnumerate.h"

#include <libudev.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <tuple>

namespace ztty {

namespace {

constexpr std::size_t kDescriptionMax = 63;
constexpr std::size_t kSerialMax = 15;
constexpr unsigned kBridgeVendor = 0x0403;
constexpr const char* kBridgeTtyPattern = "ttyUSB*";

// One deleter for three udev types: overloading picks the matching unref, so each reference is
// given back on every way out, `continue` included.
struct TUdevFree {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using TUdevPtr = std::unique_ptr<T, TUdevFree>;

// Empty for a null device as well as for a missing attribute, so callers can pass on a parent
// lookup that found nothing.
std::string Attribute(udev_device* dev, const char* name) {
  const char* value = dev == nullptr ? nullptr : udev_device_get_sysattr_value(dev, name);
  if (value == nullptr) return {};
  std::string text(value);
  // Attributes read from sysfs may keep their line end.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Text without leading hex digits gives 0, as empty text does; "0403" gives 0x403.
unsigned long Hex(const std::string& text) {
  return text.empty() ? 0 : std::strtoul(text.c_str(), nullptr, 16);
}

// Collects the runs of decimal digits and drops what lies between: "1-10.2" gives {1, 10, 2}.
std::vector<unsigned long> TopologyNumbers(const std::string& path) {
  std::vector<unsigned long> numbers;
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] >= '0' && path[i] <= '9') {
      unsigned long n = 0;
      while (i < path.size() && path[i] >= '0' && path[i] <= '9') n = n * 10 + (path[i++] - '0');
      numbers.push_back(n);
    } else {
      ++i;
    }
  }
  return numbers;
}

// The node a listed tty is opened through. ZEPHYRION_TTY_NODE_DIR is a test facility: it
// points every tty at a node of the same name in another folder, where a test puts links
// to pseudo-terminals of its own. Read on every listing so a test can set it late.
std::string NodeFor(udev_device* dev, const std::string& sysname) {
  const char* devnode = udev_device_get_devnode(dev);
  std::string node = devnode != nullptr ? devnode : "/dev/" + sysname;
  if (const char* dir = std::getenv("ZEPHYRION_TTY_NODE_DIR"); dir != nullptr && *dir != '\0') {
    const std::size_t slash = node.rfind('/');
    // Only the last part of the path is kept: "/dev/ttyUSB0" with the folder "/tmp/t" becomes
    // "/tmp/t/ttyUSB0".
    node = std::string(dir) + "/" + node.substr(slash == std::string::npos ? 0 : slash + 1);
  }
  return node;
}

}  // namespace

bool TopologyLess(const std::string& a, const std::string& b) {
  const auto na = TopologyNumbers(a);
  const auto nb = TopologyNumbers(b);
  // Compares numbers, not characters: "1-2" comes before "1-10", which plain text order would
  // reverse. A hub's port "1-2" comes before "1-2.1" below it, as the shorter list.
  if (na != nb) return na < nb;
  // Names with equal numbers but different separators still need a fixed order.
  return a < b;
}

std::vector<TTtyDevice> EnumerateTtys() {
  std::vector<TTtyDevice> found;
  TUdevPtr<udev> context(udev_new());
  if (!context) return found;
  TUdevPtr<udev_enumerate> listing(udev_enumerate_new(context.get()));
  if (!listing) return found;
  udev_enumerate_add_match_subsystem(listing.get(), "tty");
  // The bridge's serial driver names its ports ttyUSB<n>: the machine's other ttys
  // (consoles, built-in ports, dozens of them) are passed over by name, unread.
  udev_enumerate_add_match_sysname(listing.get(), kBridgeTtyPattern);
  udev_enumerate_scan_devices(listing.get());

  for (udev_list_entry* entry = udev_enumerate_get_list_entry(listing.get()); entry != nullptr;
       entry = udev_list_entry_get_next(entry)) {
    TUdevPtr<udev_device> dev(
        udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    if (!dev) continue;
    // Parents belong to the child: they are not unreferenced here.
    udev_device* usb =
        udev_device_get_parent_with_subsystem_devtype(dev.get(), "usb", "usb_device");
    if (usb == nullptr || Hex(Attribute(usb, "idVendor")) != kBridgeVendor) continue;

    TTtyDevice tty;
    const char* sysname = udev_device_get_sysname(dev.get());
    tty.Sysname = sysname != nullptr ? sysname : "";
    tty.Node = NodeFor(dev.get(), tty.Sysname);
    const char* usbName = udev_device_get_sysname(usb);
    tty.UsbSysname = usbName != nullptr ? usbName : "";
    udev_device* interface =
        udev_device_get_parent_with_subsystem_devtype(dev.get(), "usb", "usb_interface");
    tty.Interface = static_cast<int>(Hex(Attribute(interface, "bInterfaceNumber")));
    tty.Description = Attribute(usb, "product").substr(0, kDescriptionMax);
    tty.Serial = Attribute(usb, "serial").substr(0, kSerialMax);
    tty.Vendor = static_cast<std::uint16_t>(Hex(Attribute(usb, "idVendor")));
    tty.Product = static_cast<std::uint16_t>(Hex(Attribute(usb, "idProduct")));
    if (udev_device* port =
            udev_device_get_parent_with_subsystem_devtype(dev.get(), "usb-serial", nullptr)) {
      if (const char* path = udev_device_get_syspath(port))
        tty.LatencyPath = std::string(path) + "/latency_timer";
    }
    found.push_back(std::move(tty));
  }

  std::sort(found.begin(), found.end(), [](const TTtyDevice& a, const TTtyDevice& b) {
    if (a.UsbSysname != b.UsbSysname) return TopologyLess(a.UsbSysname, b.UsbSysname);
    return std::tie(a.Interface, a.Sysname) < std::tie(b.Interface, b.Sysname);
  });
  return found;
}

}  // namespace ztty
