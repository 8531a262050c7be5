// Hands work from a thread of ours to the thread an object lives on.
//
// Each item is put under a lock and run on the owner's thread after taking the same lock,
// so that the order is one the thread checker sees too: a functor queued through Qt alone
// is copied on one thread and destroyed on whichever drops its last reference, ordered
// only by Qt's own reference count, which an uninstrumented Qt hides from the checker.
// Items run in the order they were posted. Whoever posts must be done posting before the
// mailbox goes.
#pragma once

#include <QObject>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

class TMailbox : public QObject {
 public:
  void Post(std::function<void()> item) {
    const std::lock_guard<std::mutex> hold(FLock);
    FItems.push_back(std::move(item));
    if (FPosted) return;
    FPosted = true;
    QMetaObject::invokeMethod(this, &TMailbox::Deliver, Qt::QueuedConnection);
  }

 private:
  void Deliver() {
    std::vector<std::function<void()>> items;
    {
      const std::lock_guard<std::mutex> hold(FLock);
      items.swap(FItems);
      FPosted = false;
    }
    for (const auto& item : items) item();
  }
  std::mutex FLock;
  std::vector<std::function<void()>> FItems;
  bool FPosted = false;
};

}  // namespace platform
