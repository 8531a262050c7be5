// Device-change notices, watched on the thread that owns the object (the GUI thread): each
// one becomes one deviceChanged() signal.
//
// Windows: every WM_DEVICECHANGE the main window receives, whatever its event type (the
// system broadcasts DBT_DEVNODES_CHANGED to top-level windows for any device added or
// removed). A broadcast reaches each top-level window of the process, so only the one window
// named to Start() counts. Linux: a udev monitor on USB devices and USB serial ports.
#pragma once

#include <QObject>
#include <QtGlobal>
#include <functional>
#include <memory>

namespace platform {

class TDeviceNotifier : public QObject {
  Q_OBJECT

 public:
  explicit TDeviceNotifier(QObject* parent = nullptr);
  ~TDeviceNotifier() override;

  // The native handle of the window whose notices count, where the system sends its
  // notices to windows; asked when a notice comes, so the window need not exist before.
  using TWindowHandle = std::function<quintptr()>;

  // Starts watching. False when the notices cannot be had (a container without udev's
  // netlink events): the tool then works through its search button. Starting a started
  // notifier does nothing and returns true.
  bool Start(TWindowHandle window = {});
  void Stop();
  bool IsActive() const;

 Q_SIGNALS:
  // Windows: once per WM_DEVICECHANGE to the window. Linux: once per USB device added or
  // removed, any device, not only ours, and once per USB serial port (tty) added or
  // removed: with the tty driver the device can be listed only from its tty's notice on.
  void deviceChanged();

 private:
  struct TWatch;
  std::unique_ptr<TWatch> FWatch;
};

}  // namespace platform
