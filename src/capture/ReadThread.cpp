#include "capture/ReadThread.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "platform/Clock.h"
#include "platform/ThreadWake.h"

namespace {
constexpr std::uint32_t kRunReplyCapacity = 1024;
constexpr std::uint32_t kStartTimeout = 500;
constexpr std::uint32_t kStopTimeout = 200;
constexpr std::uint32_t kIdleSleepMs = 50;
constexpr std::uint32_t kGatherSleepMs = 10;
// How long the GUI thread goes on taking steps before its event loop has a turn.
constexpr std::chrono::microseconds kServeBudget{4000};
}  // namespace

std::uint32_t SinkGatherMs(std::uint32_t longest, std::uint32_t bytes, std::uint32_t ms) {
  if (bytes == 0 || ms == 0) return longest;
  const std::uint64_t fill = std::uint64_t{kSinkGatherFill} * ms / bytes;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(fill, 1, longest));
}

TReadProcess::TReadProcess(bool /*createSuspended*/, TSessionHost& host, QObject* gui)
    : FHost(host), FGui(gui), FSink(host.ReaderSink()), FTally(host.CaptureTally()) {
  FApplySources.store(true);  // the first pass of every run pushes the set
  // Hand-overs are taken by this object, so it lives where the steps must run.
  if (thread() != gui->thread()) moveToThread(gui->thread());
  if (FToGui.thread() != gui->thread()) FToGui.moveToThread(gui->thread());
  // The reader wakes the GUI thread through a signal of its own where the system
  // has one rather than a posted event: once a line, that saves the event queue's
  // locks, allocation and wake-up.
  FWake = platform::MakeWakeSignal(this, [this] { RunHandedStep(); });
  FGuiCpu.store(platform::CurrentProcessor(), std::memory_order_relaxed);
}

TReadProcess::~TReadProcess() {
  wait();
  std::lock_guard ended(FHandOver);  // pairs with the end of run()
  FWake.reset();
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
    // The step is published through one atomic state: its fields are written
    // before the state says "handed", and read on the GUI thread after it does.
    // The wake-up counter (or, failing that, a posted call) brings the GUI thread.
    FHandedStep = [](void* context) { (*static_cast<decltype(run)*>(context))(); };
    FHandedContext = &run;
    FHandState.store(kHanded);
    // A GUI thread still serving the step before takes this one as it is. Both
    // sides store their word, then look at the other's: one of them sees it.
    if (!FServing.load()) WakeGui();
    while (FHandState.load(std::memory_order_acquire) != kDone)
      platform::WaitWhile(FHandState, kHanded);
  }
  if (!ok) {
    // A failed step must not leave the device open: stop, through the stop exchange.
    FStepFailed = true;
    Terminate();
    // The notice owns the only copy of the text, so it is freed where it is read.
    FToGui.Post([host = &FHost, failure = std::move(failure)] { host->StepFailed(failure); });
  }
  return ok;
}

void TReadProcess::WakeGui() {
  if (FWake) {
    FWake->Wake();
  } else {
    QMetaObject::invokeMethod(this, "RunHandedStep", Qt::QueuedConnection);
  }
}

void TReadProcess::RunHandedStep() {
  if (FWake) FWake->Take();
  // The reader shares this processor (KeepNearGui): woken at the end of a step, it
  // usually hands its next line before this thread looks again. Taking it here
  // saves the event loop's round and a wake-up a line. For a few milliseconds at
  // most: then the event loop has its turn, so that a backlog of lines never keeps
  // timers and painting waiting.
  const auto until = std::chrono::steady_clock::now() + kServeBudget;
  FServing.store(true);
  while (FHandState.load(std::memory_order_acquire) == kHanded) {
    FGuiCpu.store(platform::CurrentProcessor(), std::memory_order_relaxed);
    FHandedStep(FHandedContext);
    FHandState.store(kDone, std::memory_order_release);
    platform::WakeOne(FHandState);
    if (std::chrono::steady_clock::now() >= until) break;
  }
  FServing.store(false);
  // A step handed while the reader still saw this serving is taken at the next
  // wake-up, which no one else gives.
  if (FHandState.load() == kHanded) WakeGui();
}

// The reader and the GUI thread take turns, never work side by side: every line
// waits for its step. On two processors each turn wakes a sleeping processor
// (an interrupt between processors, costly on a virtual machine, twice a line);
// on one, a wake-up only queues the other thread. The reader follows the GUI
// thread when it moves, at most once a pass; a processor it may not use is
// left alone.
void TReadProcess::KeepNearGui() {
  const int cpu = FGuiCpu.load(std::memory_order_relaxed);
  if (cpu < 0 || cpu == FReaderCpu) return;
  FReaderCpu = cpu;
  platform::KeepThreadOn(cpu);
}

void TReadProcess::FlushLine(const char* line, std::size_t length) {
  if (FSink != nullptr) {
    if (!FSink->Line(line, length)) Terminate();
    return;
  }
  std::memcpy(FLine, line, length + 1);
  Synchronize(&TReadProcess::DeliverLine);
}

void TReadProcess::EndOfLines() {
  if (FSink != nullptr && !FSink->EndOfLines()) Terminate();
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
  // What comes with the reply is not shown: the first pass pushes the sources,
  // which throws away what waits then, so those lines would stand apart from the
  // stream.
  std::string withReply;
  const bool started = AwaitReply(link, "STARTED", kStartTimeout, withReply);
  std::uint32_t lastBytes = platform::GetTickCount();
  if (!started) {
    link.CloseDevice();
    return;
  }

  auto deliver = [this](const char* line, std::size_t length) { FlushLine(line, length); };
  std::uint32_t gather = FSink != nullptr ? FSink->GatherMs() : kGatherSleepMs;
  while (!Terminated()) {
    if (FApplySources.exchange(false)) {
      // The push's start reply may have brought the stream's first bytes: they come
      // before anything read after the push. Not after a failed step.
      if (Synchronize(&TReadProcess::ApplySources) && !FPushTail.empty()) {
        framer.Scan(reinterpret_cast<const std::uint8_t*>(FPushTail.data()), FPushTail.size(),
                    deliver);
        EndOfLines();
        lastBytes = platform::GetTickCount();  // the push's own length is no silence
      }
      FPushTail.clear();
    }

    FT_DWORD waiting = 0;
    if (!link.GetStatus(waiting)) {
      FDeviceFailed.store(true);
      break;
    }
    if (waiting == 0) {
      if (framer.Length() > 0 && TicksSince(lastBytes) > kLineSilenceMs) {
        framer.Flush(deliver);
        EndOfLines();
      } else {
        platform::Sleep(kIdleSleepMs);
      }
      continue;
    }
    // Let more bytes gather, then take everything waiting in one read.
    platform::Sleep(gather);
    // Only a reader that hands every line over takes turns with the GUI thread.
    if (FSink == nullptr) KeepNearGui();
    const std::uint32_t previous = lastBytes;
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
    EndOfLines();
    if (FSink != nullptr) {
      gather = SinkGatherMs(FSink->GatherMs(), std::min<FT_DWORD>(read, waiting),
                            TicksSince(previous, lastBytes));
    }
  }

  // A last line without its line end is still the device's: deliver it before the
  // stop reply can be taken for more of it. Not after a failed step, which would
  // only fail again. A sink asked to stop ends on a whole line: the line the device
  // was still sending is not taken (one it left unfinished when it went is).
  const bool lastLine = !FStepFailed && (FSink == nullptr || !Terminated());
  if (lastLine && framer.Flush(deliver)) EndOfLines();
  link.SendCommand(kStopCommand, sizeof kStopCommand - 1);
  link.ReadReply(reply, kRunReplyCapacity, kStopTimeout, count);
  framer.Clear();
  link.CloseDevice();
}
