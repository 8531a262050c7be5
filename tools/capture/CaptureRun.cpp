#include "CaptureRun.h"

#include <cstring>

#include "ConsoleIo.h"
#include "ProgressLine.h"

namespace {

constexpr int kLookIntervalMs = 500;
constexpr std::uint32_t kDevChangeWaitMs = 2000;

}  // namespace

TCaptureRun::TCaptureRun(const TCaptureOptions& options, const TD2xxApi& driver,
                         TCaptureOutput& output)
    : FOptions(options), FOutput(output), FChoice(driver) {
  FSources = options.Sources ? *options.Sources : DefaultSourceSet();
  FChoice.SetSerial(options.Serial);
  FLink.SetDriver(&FChoice.Api());
  FLink.FDevicePrefix = "Zephyrion";
  FDevChangeMutex = platform::TNamedMutex::Create("RadiodeskDevChangeMutex");
  // The output speaks on the reader's thread: what it says is written here, in order.
  FOutput.Say = [this](const std::string& text) {
    FToLoop.Post([this, text] { Say(text); });
  };
  FLookTimer.setInterval(kLookIntervalMs);
  connect(&FLookTimer, &QTimer::timeout, this, &TCaptureRun::LookAgain);
  FProgress = std::make_unique<TProgressLine>(TStdStream::Err, [this] {
    TProgressLine::TFigures figures{FOutput.Lines(), FOutput.Bytes(), {}};
    if (FWaiting) {
      figures.State = "device " + FSerial + " lost, waiting for it";
    } else if (FStopCode) {
      figures.State = "stopping";
    } else {
      figures.State = "device " + FSerial + (FStarted ? " streaming" : " starting");
    }
    return figures;
  });
}

TCaptureRun::~TCaptureRun() {
  if (FReader != nullptr) {
    FReader->Terminate();
    delete FReader;  // waits for the run's end
  }
  // Only now is nothing left that speaks from the reader's thread.
  FOutput.Say = nullptr;
}

void TCaptureRun::Say(const std::string& text) {
  if (FProgress) FProgress->Clear();
  WriteText(TStdStream::Err, "zephyrion-capture: " + text + "\n");
}

TCaptureRun::TFound TCaptureRun::Find() {
  bool held = false;
  if (FDevChangeMutex) {
    const platform::TWaitResult wait = FDevChangeMutex->Wait(kDevChangeWaitMs);
    // An abandoned mutex is owned by the waiter too, so it counts as held and must be released.
    // After a timeout the search goes ahead without it, and Release is skipped because only the
    // owner may release.
    held =
        wait == platform::TWaitResult::WaitObject0 || wait == platform::TWaitResult::WaitAbandoned;
  }
  std::string serial;
  const bool found = FLink.FindDevice(serial);
  if (held) FDevChangeMutex->Release();
  // A device index left at 0 or above after a failed search means that a device was seen but could
  // not be opened.
  if (!found) return FLink.FDeviceIndex.load() >= 0 ? TFound::Refused : TFound::None;
  FLink.FDeviceFound = 1;
  if (FSerial.empty()) {
    FSerial = serial;
    // From now on only this device: after an unplug another one never takes its place.
    FChoice.SetSerial(serial);
  }
  return TFound::Yes;
}

bool TCaptureRun::Start() {
  switch (Find()) {
    case TFound::Yes:
      break;
    case TFound::None:
      Say(FOptions.Serial.empty() ? "no device found"
                                  : "no device with serial number " + FOptions.Serial + " found");
      FResult = kExitNoDevice;
      return false;
    case TFound::Refused:
      Say("the device was found but could not be opened (another program may be using it)");
      FResult = kExitSessionRefused;
      return false;
  }
  Say("device " + FSerial + " found");
  StartSession();
  return true;
}

void TCaptureRun::StartSession() {
  FStarted = false;
  FReader = new TReadProcess(true, *this, this);
  FReader->SetPriority(QThread::NormalPriority);
  // Connected before Resume, so that a run which ends at once still reaches ReaderEnded.
  connect(FReader, &QThread::finished, this, &TCaptureRun::ReaderEnded);
  FReader->Resume();
}

const TSourceSet& TCaptureRun::SessionSources() {
  // Asked for by the push, which comes only after the device accepted the start.
  FStarted = true;
  return FSources;
}

void TCaptureRun::AddLogLine(const QString& line) {
  // Only the push's reports reach here: stream lines go to the output on the reader's thread.
  Say(line.toUtf8().toStdString());
}

void TCaptureRun::StepFailed(const QString& message) {
  Say("session step failed: " + message.toUtf8().toStdString());
  Stop(kExitSessionRefused);
}

void TCaptureRun::Stop(int code) {
  // Later calls keep the first code: a Stop(kExitOutput) followed by a Stop(kExitStopped) still
  // ends with 6.
  if (!FStopCode) FStopCode = code;
  if (FReader != nullptr) {
    FReader->Terminate();  // the run ends with its stop exchange; ReaderEnded follows
    return;
  }
  Finish(*FStopCode);
}

// The result is set before Finished is emitted, so a slot can read Result() at once. FProgress is
// null from here on, which is why Say tests it.
void TCaptureRun::Finish(int code) {
  FLookTimer.stop();
  FResult = code;
  if (FProgress) FProgress->Clear();
  FProgress.reset();
  Q_EMIT Finished();
}

void TCaptureRun::ReaderEnded() {
  if (FReader == nullptr) return;
  const bool started = FStarted;
  delete FReader;
  FReader = nullptr;
  FLink.CloseDevice();  // the run closed it; a no-op kept for a run cut short
  // The output ended it: the line count was reached, or an output failed for good.
  if (!FStopCode) FStopCode = FOutput.StopCode();
  if (FStopCode) {
    Finish(*FStopCode);
    return;
  }
  // The run ended by itself: the device failed under it, or never started a session.
  if (!FOptions.Resume) {
    if (started) {
      Say("device " + FSerial + " lost");
      Finish(kExitDeviceLost);
    } else {
      Say("device " + FSerial + " did not start a debug session");
      Finish(kExitSessionRefused);
    }
    return;
  }
  Say(started ? "device " + FSerial + " lost; waiting for it to come back"
              : "device " + FSerial + " did not start a debug session; trying again");
  // Found again by its serial number rather than probed where it was.
  FLink.FDeviceFound = 0;
  FLink.FDeviceIndex = -1;
  FWaiting = true;
  FLookTimer.start();
}

void TCaptureRun::LookAgain() {
  if (FStopCode || FReader != nullptr) return;
  // A device that is seen but refuses to open counts as not back yet, and the timer tries again
  // 500 ms later.
  if (Find() != TFound::Yes) return;
  FLookTimer.stop();
  FWaiting = false;
  Say("device " + FSerial + " is back; session resumed");
  StartSession();
}
