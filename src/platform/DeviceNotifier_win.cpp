#include <windows.h>

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include "platform/DeviceNotifier.h"

namespace platform {

// Sees every message of the GUI thread's windows before Qt does; passes them all on.
struct TDeviceNotifier::TWatch final : QAbstractNativeEventFilter {
  TWatch(TDeviceNotifier& owner, TWindowHandle window) : Owner(owner), Window(std::move(window)) {}
  ~TWatch() override {
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "windows_generic_MSG") return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message == WM_DEVICECHANGE && msg->hwnd == reinterpret_cast<HWND>(Window()))
      Q_EMIT Owner.deviceChanged();
    return false;  // the window's own handling (and its TRUE for query events) goes on
  }

  TDeviceNotifier& Owner;
  TWindowHandle Window;
};

TDeviceNotifier::TDeviceNotifier(QObject* parent) : QObject(parent) {}

TDeviceNotifier::~TDeviceNotifier() { Stop(); }

bool TDeviceNotifier::IsActive() const { return FWatch != nullptr; }

bool TDeviceNotifier::Start(TWindowHandle window) {
  if (FWatch) return true;
  auto* app = QCoreApplication::instance();
  if (app == nullptr || !window) return false;
  FWatch = std::make_unique<TWatch>(*this, std::move(window));
  app->installNativeEventFilter(FWatch.get());
  return true;
}

void TDeviceNotifier::Stop() { FWatch.reset(); }

}  // namespace platform
