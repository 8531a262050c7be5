// zephyrion-capture: the debug stream of a Zephyrion device to a file or standard
// output, with no window. The device link, the reader, the framing, the source push
// and the capture record are the desktop tool's own.
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "CaptureOptions.h"
#include "CaptureOutput.h"
#include "CaptureRun.h"
#include "DeviceChoice.h"
#include "StopSignals.h"
#include "device/DriverBinding.h"

namespace {

void Complain(const std::string& text) {
  std::fprintf(stderr, "zephyrion-capture: %s\n", text.c_str());
}

int ListAttached(const TD2xxApi& driver, const std::string& serial) {
  int shown = 0;
  for (const TListedDevice& device : ListDevices(driver, "Zephyrion")) {
    if (!serial.empty() && device.Serial != serial) continue;
    std::printf("%s\t%s\n", device.Serial.c_str(), device.Description.c_str());
    ++shown;
  }
  std::fflush(stdout);
  return shown > 0 ? kExitStopped : kExitNoDevice;
}

}  // namespace

int main(int argc, char** argv) {
  CatchStopSignals();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const TParseResult parsed = ParseCaptureOptions(args);
  if (!parsed.Error.empty()) {
    Complain(parsed.Error);
    std::fprintf(stderr, "Try 'zephyrion-capture --help' for more information.\n");
    return kExitBadArguments;
  }
  const TCaptureOptions& options = parsed.Options;
  if (options.Help) {
    std::fputs(CaptureUsage().c_str(), stdout);
    return kExitStopped;
  }
  if (options.Version) {
    std::printf("zephyrion-capture %s\n", ZEPHYRION_CAPTURE_VERSION);
    return kExitStopped;
  }

  QCoreApplication app(argc, argv);
  // Beside the program first, as the desktop tool looks for it.
  const auto driver = LoadDriver(QCoreApplication::applicationDirPath().toStdString());
  if (!driver) {
    Complain(
        "cannot load the driver library libftd2xx.so (looked beside the program first, "
        "then where the dynamic linker looks)");
    return kExitNoDriver;
  }
  if (options.List) return ListAttached(driver->Api, options.Serial);

  if (!options.Output.empty()) {
    std::string reason;
    if (!CanAppendTo(options.Output, reason)) {
      Complain("cannot open " + options.Output + ": " + reason);
      return kExitOutput;
    }
  }

  TCaptureOutput output(options.Output, options.ToStdout ? STDOUT_FILENO : -1, options.Raw);
  TCaptureRun run(options, driver->Api, output);
  QObject::connect(
      &run, &TCaptureRun::Finished, &app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  OnStopSignal([&run] { run.Stop(kExitStopped); });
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
  return run.Result();
}
