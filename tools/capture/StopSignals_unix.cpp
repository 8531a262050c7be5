/*
 * Turns stop signals into a callback on the Qt event loop by way of a pipe: the handler writes one
 * byte, and a socket notifier on the read end wakes the loop. A signal that comes before
 * OnStopSignal leaves its byte in the pipe until the loop runs.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>

#include "StopSignals.h"

namespace {

int gSignalPipe[2] = {-1, -1};

extern "C" void OnSignal(int) {
  // The interrupted code may be about to read errno, which write can change.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void CatchStopSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  // Non-blocking at both ends: the handler can't hang on a full pipe, and the drain loop ends once
  // it is empty. On failure the signals keep their former actions.
  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND puts back the default action on delivery, so a repeat of the same signal ends the
  // program even before the loop runs.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // A signal the starter chose to ignore (nohup, a background job) stays ignored.
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

void OnStopSignal(std::function<void()> stop) {
  if (gSignalPipe[0] < 0) return;
  auto* notifier =
      new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(
      notifier, &QSocketNotifier::activated, notifier, [notifier, stop = std::move(stop)] {
        char bytes[16];
        while (::read(gSignalPipe[0], bytes, sizeof bytes) > 0) {
        }
        notifier->setEnabled(false);
        // Any second signal, of whichever kind, ends the program at once.
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
          struct sigaction current {};
          if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == OnSignal) {
            ::signal(signal, SIG_DFL);
          }
        }
        stop();
      });
}

void StopFinished() {}
