// What the presence suites share: the start under umockdev-wrapper, umockdev's test bed
// sending USB notices as the kernel does, and a count of the notices the main window has
// taken.
#pragma once

#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QStringList>
#include <QtTest>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../support/UmockdevBed.h"
#include "platform/DeviceNotifier.h"
#include "platform/NamedMutex.h"
#include "ui/MainForm.h"

// Long enough for a loaded machine under a sanitizer; a passing run never waits for it.
inline constexpr int kPatienceMs = 20000;

// The check mutex is shared by name with every process of the user: each test process
// has a runtime folder of its own (tests/support), so no other program's checks meet
// the suite's. True when the named mutexes really live there.
inline bool RuntimeFolderIsOurs() {
  const char* ours = std::getenv("XDG_RUNTIME_DIR");
  return ours != nullptr && platform::RuntimeFolder() == ours;
}

// QTest::qExec sets QT_QTESTLIB_RUNNING. Set here first, before the bed's threads start
// reading the environment, that set only replaces a value and never moves the
// environment's array from under their feet.
#define ZEPHYRION_PRESENCE_MAIN(TestObject)  \
  int main(int argc, char** argv) {          \
    EnterUmockdevBed(argv);                  \
    qputenv("QT_QTESTLIB_RUNNING", "1");     \
    SharedBed();                             \
    QApplication app(argc, argv);            \
    app.setAttribute(Qt::AA_Use96Dpi, true); \
    TestObject test;                         \
    return QTest::qExec(&test, argc, argv);  \
  }

// USB devices on umockdev's test bed (shared with the devices of support/DeviceBed.h).
// Adding one announces it with "add", as plugging it in does; Send() raises any later
// event for it.
class TNoticeBed {
 public:
  bool IsReady() const { return SharedBed().IsReady(); }
  // Returns the device's sysfs path, empty on failure.
  std::string Add(const char* name, const char* vendor) {
    return SharedBed().AddUsb(name, vendor);
  }
  void Send(const std::string& syspath, const char* action) { SharedBed().Send(syspath, action); }
};

inline constexpr char kFtdiVendor[] = "0403";
inline constexpr char kOtherVendor[] = "046d";

// The notices the window has taken. Its own handler was connected first, so once the
// spy has seen a notice the presence check it runs has ended.
class TNoticeCounter {
 public:
  explicit TNoticeCounter(TMainForm& form)
      : FNotifier(form.findChild<platform::TDeviceNotifier*>()),
        FSpy(FNotifier, &platform::TDeviceNotifier::deviceChanged) {}

  bool IsListening() const { return FNotifier != nullptr && FNotifier->IsActive(); }
  qsizetype Taken() const { return FSpy.count(); }

  // Serves events until `more` notices beyond those awaited so far have been taken;
  // false when they do not come or more came than were sent.
  bool Await(qsizetype more = 1) {
    FExpected += more;
    while (FSpy.count() < FExpected)
      if (!FSpy.wait(kPatienceMs)) return false;
    return FSpy.count() == FExpected;
  }

 private:
  platform::TDeviceNotifier* FNotifier;
  QSignalSpy FSpy;
  qsizetype FExpected = 0;
};

// Serves events until `done` holds, looking every millisecond: QTRY's 50 ms steps
// would make up most of a storm's time.
inline bool ServeUntil(const std::function<bool()>& done, int timeoutMs = kPatienceMs) {
  if (done()) return true;
  const QDeadlineTimer deadline(timeoutMs);
  QEventLoop loop;
  QTimer look;
  look.setTimerType(Qt::PreciseTimer);
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    if (done() || deadline.hasExpired()) loop.quit();
  });
  look.start(1);
  loop.exec();
  return done();
}

// What the user sees of the device, in one line, so that a comparison shows it all.
inline QString DisplayOf(const TMainForm& f) {
  const auto onOff = [](const QWidget* w) {
    return w->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled");
  };
  return QStringList{f.lblStatus->text(), f.SerNum->text(), f.FVersion->text(),
                     f.btnStartPoll->text() + QLatin1Char(' ') + onOff(f.btnStartPoll),
                     QStringLiteral("search ") + onOff(f.btnFindDev)}
      .join(QStringLiteral(" | "));
}
