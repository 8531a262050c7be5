// The bridge's serial ports as the kernel lists them: every tty whose USB device has the
// bridge vendor's ID, in a stable order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ztty {

struct TTtyDevice {
  std::string Sysname;      // "ttyUSB0"
  std::string Node;         // the path that is opened
  std::string UsbSysname;   // "1-1.2": the USB topology path
  int Interface = 0;        // bInterfaceNumber of the port's USB interface
  std::string Description;  // USB product string, at most 63 bytes
  std::string Serial;       // USB serial string, at most 15 bytes (empty if none)
  std::uint16_t Vendor = 0;
  std::uint16_t Product = 0;
  std::string LatencyPath;  // the port's latency_timer attribute, empty if none

  // What time-outs are kept under across opens: the serial, else the node.
  std::string Key() const { return Serial.empty() ? Node : Serial; }
};

// Orders USB topology paths number by number: "1-2" < "1-10", "1-1" < "1-1.2".
bool TopologyLess(const std::string& a, const std::string& b);

// Lists the bridge's ttys, sorted by USB topology path, interface, tty name.
std::vector<TTtyDevice> EnumerateTtys();

}  // namespace ztty
