#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>

#include "app/TerminationSignals.h"

namespace {

// How long the event loop has to take up a signal, and then to close the windows.
constexpr unsigned kAnswerSeconds = 5;
constexpr unsigned kCloseSeconds = 10;

int gSignalPipe[2] = {-1, -1};
bool gTerminationAsked = false;     // GUI thread
volatile sig_atomic_t gCaught = 0;  // the first signal caught

extern "C" void OnTerminationSignal(int signal) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[1], &byte, 1);
  if (gCaught == 0) {
    gCaught = signal;
    ::alarm(kAnswerSeconds);
  }
  errno = saved;
}

// The window did not close in time: the process ends as the signal would have ended it,
// the settings unsaved.
extern "C" void OnCloseOverdue(int) {
  const int signal = gCaught != 0 ? static_cast<int>(gCaught) : SIGALRM;
  static const char kSaid[] =
      "Окно не закрылось после сигнала завершения: программа завершена без сохранения "
      "настроек.\n";
  if (signal != SIGALRM) {
    [[maybe_unused]] const ssize_t said = ::write(STDERR_FILENO, kSaid, sizeof kSaid - 1);
  }
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  ::sigaction(signal, &plain, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the signal's own action ends the process
}

}  // namespace

void CatchTerminationSignals() {
  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  bool caught = false;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // A signal the starter chose to ignore (nohup, a background job) stays ignored.
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    caught = ::sigaction(signal, &action, nullptr) == 0 || caught;
  }
  if (!caught) return;
  struct sigaction overdue {};
  overdue.sa_handler = OnCloseOverdue;
  sigemptyset(&overdue.sa_mask);
  overdue.sa_flags = SA_RESTART;
  ::sigaction(SIGALRM, &overdue, nullptr);
}

void CloseWindowsOnTerminationSignal() {
  if (gSignalPipe[0] < 0) return;
  auto* notifier =
      new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
    char bytes[16];
    while (::read(gSignalPipe[0], bytes, sizeof bytes) > 0) {
    }
    notifier->setEnabled(false);
    gTerminationAsked = true;
    // The loop answered: the close (a session's stop exchange, the settings) gets its time.
    ::alarm(kCloseSeconds);
    QApplication::closeAllWindows();
  });
}

bool TerminationAsked() {
  return gTerminationAsked;
}
