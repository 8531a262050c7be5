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

struct TDeviceNotifier::TWatch {
  ~TWatch() {
    delete Notifier;
    if (Monitor) udev_monitor_unref(Monitor);
    if (Udev) udev_unref(Udev);
  }
  // Takes everything that is waiting before telling anyone: a handler may run a long
  // presence check, and the socket must not fill up meanwhile. The receive never blocks.
  int Drain();

  struct udev* Udev = nullptr;
  struct udev_monitor* Monitor = nullptr;
  QSocketNotifier* Notifier = nullptr;
};

TDeviceNotifier::TDeviceNotifier(QObject* parent) : QObject(parent) {}

TDeviceNotifier::~TDeviceNotifier() {
  Stop();
}

bool TDeviceNotifier::IsActive() const { return FWatch != nullptr; }

bool TDeviceNotifier::Start(TWindowHandle /*window*/) {
  if (FWatch) return true;
  auto watch = std::make_unique<TWatch>();
  watch->Udev = udev_new();
  if (!watch->Udev) return false;
  // "udev": events after udev has processed them, when the device node exists and the
  // driver library can open the device.
  udev_monitor*& monitor = watch->Monitor;
  monitor = udev_monitor_new_from_netlink(watch->Udev, "udev");
  // USB devices, and serial ports: a device reached through the kernel's serial driver
  // can be listed only once its tty exists, which comes after the USB device's event.
  if (!monitor ||
      udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0 ||
      udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor) < 0 || udev_monitor_get_fd(monitor) < 0) {
    return false;
  }
  watch->Notifier = new QSocketNotifier(udev_monitor_get_fd(monitor), QSocketNotifier::Read, this);
  connect(watch->Notifier, &QSocketNotifier::activated, this, [this] {
    const int changes = FWatch ? FWatch->Drain() : 0;
    for (int i = 0; i < changes; ++i) Q_EMIT deviceChanged();
  });
  FWatch = std::move(watch);
  return true;
}

void TDeviceNotifier::Stop() { FWatch.reset(); }

int TDeviceNotifier::TWatch::Drain() {
  int changes = 0;
  for (;;) {
    udev_device* device = udev_monitor_receive_device(Monitor);
    if (!device) break;
    const char* action = udev_device_get_action(device);
    if (action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0) &&
        Counts(device))
      ++changes;
    udev_device_unref(device);
  }
  return changes;
}

}  // namespace platform
