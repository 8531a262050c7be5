/*
 * Lets threads sleep on a word and wakes them through futex calls, ties a thread to one processor,
 * and signals a Qt event loop through an eventfd. Wake adds to the eventfd's counter, the notifier
 * sees it readable and runs the callback in the owner's thread, and Take empties the counter.
 */
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

#include "platform/ThreadWake.h"

namespace platform {

// The kernel compares the word with the value before it sleeps, so a change made just ahead of the
// call is not missed.
void WaitWhile(std::atomic<int>& word, int value) {
  ::syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr,
            0);
}

void WakeOne(std::atomic<int>& word) {
  ::syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

int CurrentProcessor() { return ::sched_getcpu(); }

void KeepThreadOn(int processor) {
  if (processor < 0 || processor >= CPU_SETSIZE) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(processor, &one);
  ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
}

namespace {

// A counter of wake-ups: one write against the event queue's locks, allocation and wake-up
// of a posted event.
class TEventFdWake final : public TWakeSignal {
 public:
  TEventFdWake(int fd, QObject* owner, std::function<void()> woken)
      : FFd(fd), FNotifier(new QSocketNotifier(fd, QSocketNotifier::Read, owner)) {
    QObject::connect(FNotifier, &QSocketNotifier::activated, owner, std::move(woken));
  }
  ~TEventFdWake() override {
    delete FNotifier;
    ::close(FFd);
  }
  void Wake() override {
    const std::uint64_t one = 1;
    while (::write(FFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  // One read returns the whole count and zeroes it: three Wakes need one Take. Unread, the
  // descriptor would stay readable and the notifier fire again.
  void Take() override {
    std::uint64_t count = 0;
    while (::read(FFd, &count, sizeof count) < 0 && errno == EINTR) {
    }
  }

 private:
  int FFd;
  QSocketNotifier* FNotifier;
};

}  // namespace

std::unique_ptr<TWakeSignal> MakeWakeSignal(QObject* owner, std::function<void()> woken) {
  // Non-blocking, so a Take with nothing to read returns at once.
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return nullptr;
  return std::make_unique<TEventFdWake>(fd, owner, std::move(woken));
}

}  // namespace platform
