#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>

#include "StopSignals.h"

namespace {

// The handler writes the signal's number; the loop reads it.
int gSignalPipe[2] = {-1, -1};
std::function<void()> gStop;
std::function<void()> gReopen;
bool gStopped = false;

extern "C" void OnSignal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[1], &byte, 1);
  errno = saved;
}

void Catch(int signal, int flags) {
  // A signal the starter chose to ignore (nohup, a background job) stays ignored.
  struct sigaction current {};
  if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(signal, &action, nullptr);
}

// A terminal that hung up answers every question with EIO.
bool TerminalHungUp() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0 && errno == EIO) return true;
  }
  return false;
}

void Stop() {
  if (gStopped) return;
  gStopped = true;
  // Any second stop request ends the program at once.
  for (const int signal : {SIGTERM, SIGINT}) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == OnSignal) {
      ::signal(signal, SIG_DFL);
    }
  }
  if (gStop) gStop();
}

void Take(char signal) {
  if (signal != SIGHUP) {
    Stop();
  } else if (TerminalHungUp()) {
    // The terminal went away: the capture ends as it always has then.
    if (gStopped) {
      ::signal(SIGHUP, SIG_DFL);
      ::raise(SIGHUP);
    }
    Stop();
  } else if (gReopen) {
    gReopen();
  }
}

}  // namespace

void CatchStopSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  Catch(SIGTERM, SA_RESTART | SA_RESETHAND);
  Catch(SIGINT, SA_RESTART | SA_RESETHAND);
  Catch(SIGHUP, SA_RESTART);
}

void OnStopSignal(std::function<void()> stop) {
  if (gSignalPipe[0] < 0) return;
  gStop = std::move(stop);
  auto* notifier =
      new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    char signals[16];
    ssize_t n;
    while ((n = ::read(gSignalPipe[0], signals, sizeof signals)) > 0) {
      for (ssize_t i = 0; i < n; ++i) Take(signals[i]);
    }
  });
}

void OnReopenSignal(std::function<void()> reopen) {
  gReopen = std::move(reopen);
}

void StopFinished() {}
