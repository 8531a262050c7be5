// Device-change notices: the Linux counterpart of the WM_DEVICECHANGE broadcast. A udev
// monitor on USB devices and USB serial ports, watched on the thread that owns the object
// (the GUI thread), turns every one plugged in or removed into one deviceChanged() signal.
#pragma once

#include <QObject>

struct udev;
struct udev_monitor;
class QSocketNotifier;

namespace platform {

class TDeviceNotifier : public QObject {
  Q_OBJECT

 public:
  explicit TDeviceNotifier(QObject* parent = nullptr);
  ~TDeviceNotifier() override;

  // Opens the monitor. False when udev cannot be reached (a container without its
  // netlink events): the tool then works without notices, through its search button.
  // Starting a started notifier does nothing and returns true.
  bool Start();
  void Stop();
  bool IsActive() const { return FMonitor != nullptr; }

 Q_SIGNALS:
  // Once per USB device added or removed, any device, not only ours, and once per USB
  // serial port (tty) added or removed: with the tty driver the device can be listed
  // only from its tty's notice on.
  void deviceChanged();

 private:
  void Drain();

  struct udev* FUdev = nullptr;
  struct udev_monitor* FMonitor = nullptr;
  QSocketNotifier* FNotifier = nullptr;
};

}  // namespace platform
