#include "capture/ReadThread.h"

#include <QCoreApplication>
#include <cstring>
#include <exception>

#include "platform/Clock.h"

namespace {
constexpr std::uint32_t kRunReplyCapacity = 1024;
constexpr std::uint32_t kStartTimeout = 500;
constexpr std::uint32_t kStopTimeout = 200;
constexpr std::uint32_t kIdleSleepMs = 50;
constexpr std::uint32_t kGatherSleepMs = 10;

bool Begins(const char* reply, const char* word) {
  return std::memcmp(reply, word, std::strlen(word)) == 0;
}
}  // namespace

TReadProcess::TReadProcess(bool /*createSuspended*/, TSessionHost& host, QObject* gui)
    : FHost(host), FGui(gui) {
  FApplySources.store(true);  // the first pass of every run pushes the set
  // Hand-overs are posted to this object, so it lives where the steps must run.
  if (thread() != gui->thread()) moveToThread(gui->thread());
}

TReadProcess::~TReadProcess() {
  wait();
  std::lock_guard ended(FHandOver);  // pairs with the end of run()
}

void TReadProcess::SetFreeOnTerminate(bool free) {
  if (free) connect(this, &QThread::finished, this, &QObject::deleteLater);
}

bool TReadProcess::Synchronize(void (TReadProcess::*step)()) {
  bool ok = true;
  QString failure;
  auto run = [&] {
    try {
      (this->*step)();
    } catch (const std::exception& e) {
      ok = false;
      failure = QString::fromLocal8Bit(e.what());
    } catch (...) {
      ok = false;
    }
  };
  if (QThread::currentThread() == FGui->thread()) {
    run();
  } else {
    // The hand-over is our own lock and condition rather than a blocking queued
    // call, so that its ordering is plain to the thread checker. The call is posted
    // by name and carries nothing of ours: the GUI thread reads the step only under
    // the lock, since the framework's own queue is hidden from the checker. The lock
    // is taken before posting: the step cannot begin before the reader waits.
    std::unique_lock lock(FHandOver);
    FHandedStep = [](void* context) { (*static_cast<decltype(run)*>(context))(); };
    FHandedContext = &run;
    FHandedDone = false;
    QMetaObject::invokeMethod(this, "RunHandedStep", Qt::QueuedConnection);
    FHandedBack.wait(lock, [&] { return FHandedDone; });
  }
  if (!ok) {
    // A failed step must not leave the device open: stop, through the stop exchange.
    FStepFailed = true;
    Terminate();
    QMetaObject::invokeMethod(
        FGui, [host = &FHost, failure] { host->StepFailed(failure); }, Qt::QueuedConnection);
  }
  return ok;
}

void TReadProcess::RunHandedStep() {
  {
    std::lock_guard inStep(FHandOver);
    FHandedStep(FHandedContext);
    FHandedDone = true;
  }
  // Woken after the unlock, the reader finds the lock free: one wake-up a line
  // instead of two.
  FHandedBack.notify_one();
}

void TReadProcess::FlushLine(const char* line, std::size_t length) {
  std::memcpy(FLine, line, length + 1);
  Synchronize(&TReadProcess::DeliverLine);
}

void TReadProcess::run() {
  Execute();
  // Whatever the run wrote is ordered before the object's end (see the destructor).
  std::lock_guard ended(FHandOver);
}

void TReadProcess::Execute() {
  TDeviceLink& link = FHost.SessionLink();
  if (!link.OpenDevice()) return;

  TLineFramer framer;
  char reply[kRunReplyCapacity];
  std::uint32_t count = 0;
  // A device still streaming would bury the start reply under its debug text.
  StopDebugOutput(link);
  link.SendCommand(kStartCommand, sizeof kStartCommand - 1);
  const std::uint32_t got = link.ReadReply(reply, kRunReplyCapacity, kStartTimeout, count);
  std::uint32_t lastBytes = platform::GetTickCount();
  if (got < 7 || !Begins(reply, "STARTED")) {
    link.CloseDevice();
    return;
  }

  auto deliver = [this](const char* line, std::size_t length) { FlushLine(line, length); };
  while (!Terminated()) {
    if (FApplySources.exchange(false)) Synchronize(&TReadProcess::ApplySources);

    FT_DWORD waiting = 0;
    if (!link.GetStatus(waiting)) {
      FDeviceFailed.store(true);
      break;
    }
    if (waiting == 0) {
      if (framer.Length() > 0 && TicksSince(lastBytes) > kLineSilenceMs) {
        framer.Flush(deliver);
      } else {
        platform::Sleep(kIdleSleepMs);
      }
      continue;
    }
    // Let more bytes gather, then take everything waiting in one read.
    platform::Sleep(kGatherSleepMs);
    lastBytes = platform::GetTickCount();
    if (!link.GetStatus(waiting)) {
      FDeviceFailed.store(true);
      break;
    }
    if (FChunk.size() < waiting) FChunk.resize(waiting);
    FT_DWORD read = 0;
    if (!link.Read(FChunk.data(), waiting, read)) {
      FDeviceFailed.store(true);
      break;
    }
    framer.Scan(FChunk.data(), std::min<FT_DWORD>(read, waiting), deliver);
  }

  // A last line without its line end is still the device's: deliver it before the
  // stop reply can be taken for more of it. Not after a failed step, which would
  // only fail again.
  if (!FStepFailed) framer.Flush(deliver);
  link.SendCommand(kStopCommand, sizeof kStopCommand - 1);
  link.ReadReply(reply, kRunReplyCapacity, kStopTimeout, count);
  framer.Clear();
  link.CloseDevice();
}
