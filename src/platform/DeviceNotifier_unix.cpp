#include "platform/DeviceNotifier.h"

#include <libudev.h>

#include <QSocketNotifier>
#include <cstring>

namespace platform {
namespace {

// A tty counts when it is a USB serial port (udev's ID_BUS, kept in its remove event
// too); consoles and built-in ports do not.
bool Counts(udev_device* device) {
  const char* subsystem = udev_device_get_subsystem(device);
  if (subsystem == nullptr || std::strcmp(subsystem, "tty") != 0) return true;
  const char* bus = udev_device_get_property_value(device, "ID_BUS");
  return bus != nullptr && std::strcmp(bus, "usb") == 0;
}

}  // namespace

TDeviceNotifier::TDeviceNotifier(QObject* parent) : QObject(parent) {}

TDeviceNotifier::~TDeviceNotifier() {
  Stop();
}

bool TDeviceNotifier::Start() {
  if (FMonitor) return true;
  FUdev = udev_new();
  if (!FUdev) return false;
  // "udev": events after udev has processed them, when the device node exists and the
  // driver library can open the device.
  FMonitor = udev_monitor_new_from_netlink(FUdev, "udev");
  // USB devices, and serial ports: a device reached through the kernel's serial driver
  // can be listed only once its tty exists, which comes after the USB device's event.
  if (!FMonitor ||
      udev_monitor_filter_add_match_subsystem_devtype(FMonitor, "usb", "usb_device") < 0 ||
      udev_monitor_filter_add_match_subsystem_devtype(FMonitor, "tty", nullptr) < 0 ||
      udev_monitor_enable_receiving(FMonitor) < 0 || udev_monitor_get_fd(FMonitor) < 0) {
    Stop();
    return false;
  }
  FNotifier = new QSocketNotifier(udev_monitor_get_fd(FMonitor), QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, &TDeviceNotifier::Drain);
  return true;
}

void TDeviceNotifier::Stop() {
  delete FNotifier;
  FNotifier = nullptr;
  if (FMonitor) udev_monitor_unref(FMonitor);
  FMonitor = nullptr;
  if (FUdev) udev_unref(FUdev);
  FUdev = nullptr;
}

void TDeviceNotifier::Drain() {
  // Take everything that is waiting before telling anyone: a handler may run a long
  // presence check, and the socket must not fill up meanwhile. The receive never blocks.
  int changes = 0;
  while (FMonitor) {
    udev_device* device = udev_monitor_receive_device(FMonitor);
    if (!device) break;
    const char* action = udev_device_get_action(device);
    if (action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0) &&
        Counts(device))
      ++changes;
    udev_device_unref(device);
  }
  for (int i = 0; i < changes; ++i) Q_EMIT deviceChanged();
}

}  // namespace platform
