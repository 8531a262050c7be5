// The reader thread: one debug session with the device, from the connect button
// to the stop request or the loss of the device. It opens the device, starts its
// debug output, pushes the message-source set when asked, polls the receive
// queue, cuts what arrives into lines and hands every line to the GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/CaptureFile.h"
#include "capture/CaptureProgress.h"
#include "capture/CaptureReport.h"
#include "capture/LineFramer.h"
#include "device/DeviceLink.h"
#include "platform/Mailbox.h"
#include "platform/ThreadWake.h"
#include "protocol/MessageSources.h"
#include "protocol/SessionCommands.h"

// Where a host with no view to keep in step (a capture with no window) takes the
// stream: on the reader's own thread, with no hand-over, the lines of each read
// together. Called on the reader thread only.
class TReaderSink {
 public:
  virtual ~TReaderSink() = default;
  // One line as the device sent it (line[length] == 0). False: no more lines are
  // wanted, and the run stops after its current pass.
  virtual bool Line(const char* line, std::size_t length) = 0;
  // The lines of one read (or of one silence flush) have all been given: they are
  // to be written out now, before the next read. False as for Line.
  virtual bool EndOfLines() = 0;
  // How long the reader lets bytes gather once it sees some waiting. The window's
  // reader waits 10 ms; a sink that writes a read's lines together may take fewer,
  // larger reads.
  virtual std::uint32_t GatherMs() const = 0;
};

// How long a reader with a sink of its own lets bytes gather before its next read:
// the sink's time, unless at the stream's rate (`bytes` came with the last read,
// `ms` after the read before) more than kSinkGatherFill bytes would wait by then.
// A serial port's input queue in the kernel holds 4 KiB: a stream that would fill it
// before the reader comes is read more often, so that it never overflows.
inline constexpr std::uint32_t kSinkGatherFill = 2048;
std::uint32_t SinkGatherMs(std::uint32_t longest, std::uint32_t bytes, std::uint32_t ms);

// The categories a set has on, by their names, for the session's events: "TCP, UDP",
// or "нет" when none is.
QString SourceNames(const TSourceSet& sources);

// What a session needs of the window that runs it. Every member is called on the
// GUI thread only, inside a hand-over while the reader waits.
class TSessionHost {
 public:
  virtual ~TSessionHost() = default;
  virtual TDeviceLink& SessionLink() = 0;
  virtual const TSourceSet& SessionSources() = 0;
  // Adds one line to the log view, whatever the capture options say.
  virtual void AddLogLine(const QString& line) = 0;
  // The same for a line as the device sent it (line[length] == 0).
  virtual void AddDeviceLine(const char* line, std::size_t length);
  // An event of the session for the view to show apart from the lines: the capture
  // file failed, or works again.
  virtual void SessionEvent(const QString& text) { (void)text; }
  virtual bool WriteOnlyFile() = 0;
  virtual bool AutoWriteFile() = 0;
  virtual QString CaptureFileName() = 0;
  // The capture file's path as the system takes it; a name kept from the settings
  // file keeps its bytes even where they are no valid text.
  virtual std::string CaptureFilePath() { return CaptureFileName().toLocal8Bit().toStdString(); }
  // The records' stamps: to the second (the file's form ever since), or with milliseconds.
  virtual TStampForm CaptureStampForm() { return TStampForm::Seconds; }
  // Where the line sink counts what reached the capture file, if anywhere: it
  // outlives the session. Asked once, when the reader is made.
  virtual TCaptureTally* CaptureTally() { return nullptr; }
  // A handed-over step failed with an exception; the session is stopping.
  virtual void StepFailed(const QString& message) = 0;
  // A host with a sink of its own takes the lines there, on the reader's thread;
  // the view and the capture file are then left alone. Asked once, when the reader
  // is made.
  virtual TReaderSink* ReaderSink() { return nullptr; }
};

class TReadProcess : public QThread {
  Q_OBJECT
 public:
  // `gui` lives on the GUI thread: the hand-overs run in its thread.
  TReadProcess(bool createSuspended, TSessionHost& host, QObject* gui);
  ~TReadProcess() override;

  // Asks for a source push on the next pass. GUI thread.
  void RequestApplySources() { FApplySources.store(true); }
  // The stop request; the run ends after its current pass.
  void Terminate() { FTerminated.store(true); }
  bool Terminated() const { return FTerminated.load(); }
  // The device failed under the running session (its status or a read failed).
  bool DeviceFailed() const { return FDeviceFailed.load(); }
  // Frees the object once the run has ended and its termination was reported.
  void SetFreeOnTerminate(bool free);
  // The priority the run starts with.
  void SetPriority(QThread::Priority priority) { FPriority = priority; }
  // Starts the run (the thread was created suspended).
  void Resume() { start(FPriority); }

  // Steps that run on the GUI thread while the reader waits.
  bool SetSource(const char* name, bool on);
  void ApplySources();
  void DeliverLine();

  char FLine[kLineBufferSize] = {};
  // Capture records that failed and what the log has said of them.
  TCaptureReport FCaptureReport;
  bool FCaptureTorn = false;
  bool FCaptureFailing = false;  // the session's event says so
  int FPushes = 0;               // source pushes of this run
  std::atomic<bool> FApplySources{false};

 protected:
  void run() override;

 private:
  void Execute();
  // Runs the step on the GUI thread and waits for it. False when the step threw.
  bool Synchronize(void (TReadProcess::*step)());
  // The GUI thread's side of a hand-over: runs the handed step, and the steps
  // handed while it runs, for a few milliseconds at most. Woken by the wake-up
  // counter (or a call posted by name).
  Q_INVOKABLE void RunHandedStep();
  // Brings the GUI thread to RunHandedStep.
  void WakeGui();
  void FlushLine(const char* line, std::size_t length);
  // After the lines of one read or flush: the sink writes them out.
  void EndOfLines();
  // Keeps the reader on the processor the GUI thread last ran a step on.
  void KeepNearGui();

  TSessionHost& FHost;
  QObject* FGui;
  platform::TMailbox FToGui;  // notices for the host, run on the GUI thread
  TReaderSink* FSink;  // null: every line is handed over to the GUI thread
  TCaptureTally* FTally;  // the host's, or null
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FDeviceFailed{false};
  bool FStepFailed = false;  // a handed-over step threw; the reader's own
  QThread::Priority FPriority = QThread::InheritPriority;
  std::vector<std::uint8_t> FChunk;  // reused between reads
  // Debug text that came with the push's start reply: written by the push on the
  // GUI thread, framed by the reader once the push has returned.
  std::string FPushTail;
  std::mutex FHandOver;  // orders the run's end before the object's
  // The hand-over: the step (written by the reader before it says "handed") and
  // its state.
  static constexpr int kHanded = 1;
  static constexpr int kDone = 2;
  void (*FHandedStep)(void* context) = nullptr;
  void* FHandedContext = nullptr;
  std::atomic<int> FHandState{kDone};
  // The GUI thread is in RunHandedStep and takes a step handed now without a
  // wake-up.
  std::atomic<bool> FServing{false};
  std::atomic<int> FGuiCpu{-1};
  int FReaderCpu = -1;  // the processor the reader is kept on; the reader's own
  std::unique_ptr<platform::TWakeSignal> FWake;  // null: a posted call wakes the GUI thread
};
