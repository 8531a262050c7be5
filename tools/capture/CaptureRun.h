// One capture: finds the device, runs debug sessions on it with the reader the
// desktop tool uses, and lets the reader give every line to the output on its own
// thread. Lives on the thread that runs the event loop; the source push's
// hand-overs run there.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "CaptureOptions.h"
#include "CaptureOutput.h"
#include "DeviceChoice.h"
#include "capture/ReadThread.h"
#include "device/DeviceLink.h"
#include "platform/Mailbox.h"
#include "platform/NamedMutex.h"

class TProgressLine;

class TCaptureRun : public QObject, public TSessionHost {
  Q_OBJECT
 public:
  TCaptureRun(const TCaptureOptions& options, const TD2xxApi& driver, TCaptureOutput& output);
  ~TCaptureRun() override;

  // Looks for the device and starts the first session. False, with the exit code
  // in Result(), when the capture ends before it began.
  bool Start();
  // Ends the capture with `code`: a running session is stopped through its stop
  // exchange first. The first call decides the code.
  void Stop(int code);
  // The exit code once Finished() was emitted.
  int Result() const { return FResult; }

  // Written to standard error, above the progress line.
  void Say(const std::string& text);
  // SIGHUP: the capture file is let go of and opened again under its name.
  void ReopenOutput() { FOutput.Reopen(); }

 Q_SIGNALS:
  void Finished();

 protected:
  // The session's view of the capture.
  TDeviceLink& SessionLink() override { return FLink; }
  const TSourceSet& SessionSources() override;
  void AddLogLine(const QString& line) override;
  // Every line goes to the capture's own output, on the reader's thread; the view
  // and the capture file of the desktop tool are not there.
  bool WriteOnlyFile() override { return true; }
  bool AutoWriteFile() override { return false; }
  QString CaptureFileName() override { return {}; }
  TReaderSink* ReaderSink() override { return &FOutput; }
  void StepFailed(const QString& message) override;

 private:
  // The search, under the device-change mutex the desktop tool's presence check
  // holds, so that the two never open a device at the same moment.
  enum class TFound { Yes, None, Refused };
  TFound Find();
  void StartSession();
  void ReaderEnded();
  void LookAgain();
  void Finish(int code);
  void ShowProgress();

  TCaptureOptions FOptions;
  TCaptureOutput& FOutput;
  TDeviceChoice FChoice;
  TDeviceLink FLink;
  TSourceSet FSources{};
  std::unique_ptr<platform::TNamedMutex> FDevChangeMutex;
  platform::TMailbox FToLoop;  // what the output says on the reader's thread, said here
  TReadProcess* FReader = nullptr;
  std::string FSerial;           // the device the capture works with, once found
  bool FStarted = false;         // the running session's start was accepted
  bool FWaiting = false;         // a lost device is waited for (--resume)
  std::optional<int> FStopCode;  // set once a stop was asked for
  int FResult = kExitStopped;
  QTimer FLookTimer;  // the search while a lost device is waited for
  std::unique_ptr<TProgressLine> FProgress;
};
