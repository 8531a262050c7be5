// What the reader's hand-over needs of the system: a sleep on a word until another thread
// changes it, the processor a thread runs on, keeping a thread on one processor, and a
// wake-up of the GUI thread cheaper than a posted event.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>

namespace platform {

// Sleeps while `word` holds `value`. Returns at once when it holds another value already,
// and may return early: callers look again.
void WaitWhile(std::atomic<int>& word, int value);
// Wakes one thread sleeping in WaitWhile on `word`.
void WakeOne(std::atomic<int>& word);

// The processor the calling thread runs on; -1 when the system does not say.
int CurrentProcessor();
// Keeps the calling thread on that processor (best effort: a processor it may not use is
// left alone).
void KeepThreadOn(int processor);

// Runs `woken` on the owner's thread (an event loop's) after Wake() from any thread; wake-ups
// given before it runs may be taken as one.
class TWakeSignal {
 public:
  virtual ~TWakeSignal() = default;
  virtual void Wake() = 0;
  // Called at the start of `woken`: takes the wake-ups given so far.
  virtual void Take() = 0;
};
// Null when the system has no such signal: the caller posts an event instead.
std::unique_ptr<TWakeSignal> MakeWakeSignal(QObject* owner, std::function<void()> woken);

}  // namespace platform
