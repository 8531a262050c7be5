#include "StopSignals_win.h"

#include <QCoreApplication>
#include <QWinEventNotifier>
#include <atomic>

#include "StopSignals.h"

namespace {

// Set by the first request and left set: one that comes before the loop runs is seen
// as soon as it does.
HANDLE gRequested = nullptr;
// Set once the capture has ended.
HANDLE gFinished = nullptr;
std::atomic<bool> gAsked{false};
// Windows ends the process about 5 s after the handler of a close was called.
constexpr DWORD kEndingWaitMs = 4000;

}  // namespace

BOOL WINAPI OnConsoleControl(DWORD kind) {
  bool ending = false;
  switch (kind) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      ending = true;
      break;
    default:
      return FALSE;
  }
  const bool again = gAsked.exchange(true);
  if (!ending) {
    // A second Ctrl+C or Ctrl+Break goes on to the system's handler, which ends the
    // program at once.
    if (again) return FALSE;
    ::SetEvent(gRequested);
    return TRUE;
  }
  // The process ends when this returns: it waits for the stop exchange, the first
  // request's or its own, so that the device is stopped and the outputs are whole.
  if (!again) ::SetEvent(gRequested);
  ::WaitForSingleObject(gFinished, kEndingWaitMs);
  return TRUE;
}

void CatchStopSignals() {
  gRequested = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gFinished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (gRequested == nullptr || gFinished == nullptr) return;
  // Ctrl+C that the starter turned off for us (a new process group) stays off: only
  // the handler is added.
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void OnStopSignal(std::function<void()> stop) {
  if (gRequested == nullptr) return;
  auto* notifier = new QWinEventNotifier(gRequested, QCoreApplication::instance());
  QObject::connect(notifier, &QWinEventNotifier::activated, notifier,
                   [notifier, stop = std::move(stop)] {
                     notifier->setEnabled(false);
                     stop();
                   });
}

// Files are rotated on Windows without a signal: the capture sees the name move.
void OnReopenSignal(std::function<void()> /*reopen*/) {}

void StopFinished() {
  if (gFinished != nullptr) ::SetEvent(gFinished);
}
