// A window program with the program's termination signals, for their suite:
//   termination_peer            its GUI thread serves the loop;
//   termination_peer stuck      its GUI thread hangs in a read that never ends, as it did
//                               in a file dialog reading /proc/kmsg;
//   termination_peer stuck-close  the loop runs, but closing the window hangs so.
// It says "ready" once its loop runs, and "closed" when the loop has ended (where the
// program writes its settings).
#include <poll.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>

#include "app/TerminationSignals.h"

namespace {

// A wait for a pipe nobody writes. A poll rather than a read, which hangs the same way: the
// thread checker runs a signal's handler at once only in calls it knows to block, and
// would otherwise keep it until the read returned.
void HangForGood() {
  int ends[2];
  if (::pipe(ends) != 0) std::abort();
  pollfd wait{ends[0], POLLIN, 0};
  for (;;) ::poll(&wait, 1, -1);
}

class TWindow : public QWidget {
 public:
  bool HangOnClose = false;

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (HangOnClose) HangForGood();
    event->accept();
  }
};

}  // namespace

int main(int argc, char** argv) {
  CatchTerminationSignals();
  QApplication app(argc, argv);
  CloseWindowsOnTerminationSignal();
  const char* mode = argc > 1 ? argv[1] : "";
  TWindow window;
  window.HangOnClose = std::strcmp(mode, "stuck-close") == 0;
  window.show();
  QTimer::singleShot(0, [mode] {
    std::puts("ready");
    std::fflush(stdout);
    if (std::strcmp(mode, "stuck") == 0) HangForGood();
  });
  QApplication::exec();
  std::puts("closed");
  std::fflush(stdout);
  return 0;
}
