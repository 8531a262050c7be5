// WM_DEVICECHANGE as Windows sends it: every one the main window receives runs the presence
// check, whatever its event type, and a broadcast, which reaches each top-level window of the
// program, runs it once. The simulated device plugged or unplugged from outside broadcasts
// it as the system does for a real one.
#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "../support/DeviceBed.h"
#include "../support/UiFixture.h"
#include "platform/DeviceNotifier.h"
#include "ui/Globals.h"
#include "ui/MainForm.h"
#include "ui/SourcesForm.h"

namespace {

constexpr WPARAM kDevNodesChanged = 0x0007;       // DBT_DEVNODES_CHANGED
constexpr WPARAM kDeviceRemoveComplete = 0x8004;  // DBT_DEVICEREMOVECOMPLETE

// Counts the WM_DEVICECHANGE messages the windows of this thread receive, and those of
// them the main window receives. Wine sends some of its own (DBT_CONFIGCHANGED), so a suite
// holds the checks against what the window really got.
class TReceived final : public QAbstractNativeEventFilter {
 public:
  explicit TReceived(HWND main) : FMain(main) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~TReceived() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
  bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override {
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message != WM_DEVICECHANGE) return false;
    ++All;
    if (msg->hwnd == FMain) ++ByMain;
    return false;
  }
  int All = 0;
  int ByMain = 0;

 private:
  HWND FMain;
};

// zephyrion-simctl with these arguments, to its end; its exit code.
int SimCtl(const QStringList& args) {
  QProcess simctl;
  simctl.start(QString::fromUtf8(ZEPHYRION_SIMCTL_FILE), args);
  if (!simctl.waitForFinished(20000)) return -1;
  return simctl.exitStatus() == QProcess::NormalExit ? simctl.exitCode() : -1;
}

}  // namespace

class DeviceChangeTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> FDir;
  std::unique_ptr<TDialogRecorder> FDialogs;
  std::unique_ptr<TMainForm> FForm;
  std::unique_ptr<TSourcesForm> FSources;

  // Shown with automatic search on; the start-up check has run and found nothing.
  TMainForm& Show() {
    WriteFile(FDir->filePath(QStringLiteral("Zelkora.ini")), "[COMMON]\nAutoFind=1\n");
    FForm = std::make_unique<TMainForm>();
    MainForm = FForm.get();
    FForm->ProgramPath = ProgramFolder(*FDir);
    FForm->show();
    [&] { QTRY_VERIFY(FForm->PlacementSettled()); }();
    [&] { QTRY_COMPARE(FForm->lblStatus->text(), QStringLiteral("Устройство отключено")); }();
    return *FForm;
  }
  HWND Window() const { return reinterpret_cast<HWND>(FForm->winId()); }
  platform::TDeviceNotifier* Notifier() const {
    return FForm->findChild<platform::TDeviceNotifier*>();
  }

 private Q_SLOTS:
  void init() {
    devbed::Reset();
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(devbed::PlaceDriver(FDir->path()));
    FDialogs = std::make_unique<TDialogRecorder>();
    FSources = std::make_unique<TSourcesForm>();
    SourcesForm = FSources.get();
    AppVersion = {1, 1, 0};
  }
  void cleanup() {
    zsim_control_enable(0);
    ::SetEnvironmentVariableW(L"ZEPHYRION_SIM_SOCKET", nullptr);
    FForm.reset();
    MainForm = nullptr;
    FSources.reset();
    SourcesForm = nullptr;
    FDialogs.reset();
  }

  void aPostedDeviceChangeRunsThePresenceCheck() {
    TMainForm& f = Show();
    QSignalSpy checks(Notifier(), &platform::TDeviceNotifier::deviceChanged);
    TReceived received(Window());
    const int dev = devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    QVERIFY(::PostMessageW(Window(), WM_DEVICECHANGE, kDevNodesChanged, 0));
    QTRY_COMPARE(f.lblStatus->text(), QStringLiteral("Устройство подключено"));
    QCOMPARE(f.SerNum->text(), QStringLiteral("ZD000123"));
    QVERIFY(received.ByMain >= 1);
    QCOMPARE(checks.count(), received.ByMain);

    // Another event type, sent as the system sends it (one that carries a pointer cannot
    // be posted): the same check, which now finds the device gone.
    devbed::Unplug(dev);
    ::SendMessageW(Window(), WM_DEVICECHANGE, kDeviceRemoveComplete, 0);
    QTRY_COMPARE(f.lblStatus->text(), QStringLiteral("Устройство отключено"));
    QCOMPARE(checks.count(), received.ByMain);
  }

  void aBroadcastRunsOneCheckHoweverManyWindowsItReaches() {
    Show();
    QWidget other;  // a second top-level window of the program
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    QSignalSpy checks(Notifier(), &platform::TDeviceNotifier::deviceChanged);
    TReceived received(Window());
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutW(HWND_BROADCAST, WM_DEVICECHANGE, kDevNodesChanged, 0, SMTO_ABORTIFHUNG,
                          5000, &answer);
    QTRY_VERIFY(received.All >= 2 && received.ByMain >= 1);  // both windows got it
    QTest::qWait(200);
    QVERIFY(received.All > received.ByMain);
    QCOMPARE(checks.count(), received.ByMain);
  }

  void aPlugOrUnplugFromOutsideReachesTheWindowAsTheSystemsBroadcast() {
    // Attached and pulled in this process, where nothing is broadcast; the start-up check
    // has run and found nothing.
    const int dev = devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    zsim_unplug(dev);
    TMainForm& f = Show();
    QTRY_VERIFY(!f.initTimer->isActive());
    // The listener that zephyrion-simctl reaches, on a pipe of this test's own.
    const std::wstring pipe = L"device-change-test-" + std::to_wstring(::GetCurrentProcessId());
    QVERIFY(::SetEnvironmentVariableW(L"ZEPHYRION_SIM_SOCKET", pipe.c_str()));
    QCOMPARE(zsim_control_enable(1), 1);
    QSignalSpy checks(Notifier(), &platform::TDeviceNotifier::deviceChanged);
    TReceived received(Window());

    QCOMPARE(SimCtl({QStringLiteral("plug"), QStringLiteral("0")}), 0);
    QTRY_COMPARE(f.lblStatus->text(), QStringLiteral("Устройство подключено"));
    QCOMPARE(f.SerNum->text(), QStringLiteral("ZD000123"));
    const int afterPlug = received.ByMain;
    QVERIFY(afterPlug >= 1);

    QCOMPARE(SimCtl({QStringLiteral("unplug"), QStringLiteral("0")}), 0);
    QTRY_COMPARE(f.lblStatus->text(), QStringLiteral("Устройство отключено"));
    QVERIFY(received.ByMain > afterPlug);
    QCOMPARE(checks.count(), received.ByMain);
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setAttribute(Qt::AA_Use96Dpi, true);
  DeviceChangeTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}
#include "DeviceChangeTest.moc"
