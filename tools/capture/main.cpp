// zephyrion-capture: the debug stream of a Zephyrion device to a file or standard
// output, with no window. The device link, the reader, the framing, the source push
// and the capture record are the desktop tool's own.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <algorithm>
#include <string>
#include <vector>

#include "CaptureOptions.h"
#include "CaptureOutput.h"
#include "CaptureRun.h"
#include "CaptureSystem.h"
#include "ConsoleIo.h"
#include "DeviceChoice.h"
#include "StopSignals.h"
#include "device/DriverBinding.h"
#include "platform/NativePath.h"

namespace {

void Complain(const std::string& text) {
  WriteText(TStdStream::Err, "zephyrion-capture: " + text + "\n");
}

void Print(const std::string& text) {
  WriteAll(TStdStream::Out, text.data(), text.size());
}

int ListAttached(const TD2xxApi& driver, const std::string& serial) {
  int shown = 0;
  for (const TListedDevice& device : ListDevices(driver, "Zephyrion")) {
    if (!serial.empty() && device.Serial != serial) continue;
    Print(device.Serial + "\t" + device.Description + "\n");
    ++shown;
  }
  return shown > 0 ? kExitStopped : kExitNoDevice;
}

}  // namespace

int main(int argc, char** argv) {
  CatchStopSignals();
  PrepareStdStreams();
  const TParseResult parsed = ParseCaptureOptions(ProgramArguments(argc, argv));
  if (!parsed.Error.empty()) {
    Complain(parsed.Error);
    WriteText(TStdStream::Err, "Try 'zephyrion-capture --help' for more information.\n");
    return kExitBadArguments;
  }
  const TCaptureOptions& options = parsed.Options;
  if (options.Help) {
    Print(CaptureUsage());
    return kExitStopped;
  }
  if (options.Version) {
    Print(std::string("zephyrion-capture ") + ZEPHYRION_CAPTURE_VERSION + "\n");
    return kExitStopped;
  }

  QCoreApplication app(argc, argv);
  // Beside the program first, as the desktop tool looks for it.
  const auto driver = LoadDriver(QCoreApplication::applicationDirPath().toStdString());
  if (!driver) {
    Complain(std::string("cannot load the driver library ") + kDriverFileName + " (" +
             DriverLookupText() + ")");
    return kExitNoDriver;
  }
  if (options.List) return ListAttached(driver->Api, options.Serial);

  if (!options.Output.empty()) {
    std::string reason;
    if (!CanAppendTo(options.Output, reason)) {
      Complain("cannot open " + platform::NativePath(options.Output) + ": " + reason);
      return kExitOutput;
    }
  }

  TCaptureOutput output(options.Output, options.ToStdout, options.Raw, options.Lines,
                        options.Ms ? TStampForm::Milliseconds : TStampForm::Seconds);
  TCaptureRun run(options, driver->Api, output);
  QObject::connect(
      &run, &TCaptureRun::Finished, &app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  OnStopSignal([&run] { run.Stop(kExitStopped); });
  OnReopenSignal([&run] { run.ReopenOutput(); });
  if (!run.Start()) return run.Result();
  QDeadlineTimer deadline(QDeadlineTimer::Forever);
  QTimer durationTimer;
  if (options.DurationMs) {
    deadline.setRemainingTime(static_cast<qint64>(*options.DurationMs), Qt::PreciseTimer);
    durationTimer.setSingleShot(true);
    durationTimer.setTimerType(Qt::PreciseTimer);
    // A timer takes at most about 24 days: a longer time is waited for in steps.
    const auto arm = [&durationTimer, &deadline] {
      durationTimer.start(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 1 << 30)));
    };
    // `arm` is copied: the connection outlives this block.
    QObject::connect(&durationTimer, &QTimer::timeout, &run, [&run, &deadline, arm] {
      if (deadline.hasExpired()) {
        run.Stop(kExitStopped);
      } else {
        arm();
      }
    });
    arm();
  }
  QCoreApplication::exec();
  StopFinished();
  return run.Result();
}
