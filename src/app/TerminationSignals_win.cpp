#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDeadlineTimer>
#include <QWidget>

#include "app/TerminationSignals.h"

// A GUI program on Windows has no console and no signals: the end of the user's session
// (log off, shut down) comes as WM_ENDSESSION, after which the system ends the process as
// soon as the message has been answered. So the windows are closed before the answer, as
// the close box would, with a few seconds for a running session's stop exchange.

namespace {

bool gTerminationAsked = false;  // GUI thread

constexpr int kEndSessionBudgetMs = 4000;

class TEndSessionFilter final : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "windows_generic_MSG") return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message != WM_ENDSESSION || msg->wParam == FALSE || gTerminationAsked) return false;
    gTerminationAsked = true;
    QApplication::closeAllWindows();
    const QDeadlineTimer deadline(kEndSessionBudgetMs);
    while (!deadline.hasExpired() && AnyWindowVisible())
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    return false;
  }

 private:
  static bool AnyWindowVisible() {
    for (const QWidget* window : QApplication::topLevelWidgets())
      if (window->isVisible()) return true;
    return false;
  }
};

}  // namespace

void CatchTerminationSignals() {}

void CloseWindowsOnTerminationSignal() {
  static TEndSessionFilter filter;
  if (auto* app = QCoreApplication::instance()) app->installNativeEventFilter(&filter);
}

bool TerminationAsked() { return gTerminationAsked; }
