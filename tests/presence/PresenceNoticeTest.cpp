// The presence monitor driven by real device-change notices: umockdev's test bed raises
// them, the main window's own udev monitor takes them and runs the presence check, and
// the simulated device is plugged and unplugged in step. No test calls the check itself.
#include <QProcess>
#include <QtTest>

#include "../support/VirtualClock.h"
#include "PresenceBed.h"
#include "PresenceSim.h"

namespace {

const QString kConnected = QStringLiteral("Устройство подключено");
const QString kDisconnected = QStringLiteral("Устройство отключено");
const QString kPushDone = QStringLiteral("Установка источников сообщений завершена успешно");
constexpr char kCheckMutex[] = "RadiodeskDevChangeMutex";

// Another process on the check mutex (see MutexHolder.cpp).
class TMutexHolder {
 public:
  bool Take(const char* mode) {
    FProcess.start(QStringLiteral(ZEPHYRION_MUTEX_HOLDER),
                   {QString::fromLatin1(mode), QString::fromLatin1(kCheckMutex)});
    if (!FProcess.waitForStarted(kPatienceMs)) return false;
    while (!FProcess.canReadLine())
      if (!FProcess.waitForReadyRead(kPatienceMs)) return false;
    return FProcess.readLine() == "held\n";
  }
  // Lets a holder release and waits for the process to end.
  bool End() {
    FProcess.closeWriteChannel();
    return FProcess.waitForFinished(kPatienceMs) && FProcess.exitStatus() == QProcess::NormalExit &&
           FProcess.exitCode() == 0;
  }

 private:
  QProcess FProcess;
};

// Whether another process could take the check mutex now, and found it not abandoned.
bool CheckMutexIsFree() {
  auto mutex = platform::TNamedMutex::Create(kCheckMutex);
  if (!mutex || mutex->Wait(0) != platform::TWaitResult::WaitObject0) return false;
  return mutex->Release();
}

}  // namespace

class PresenceNoticeTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TNoticeBed> FBed;
  TSimProgram FProgram;
  int FNames = 0;

  // A USB device name not used before on the bed.
  QByteArray NextName() { return "9-" + QByteArray::number(++FNames); }
  std::string AddToBed(const char* vendor) { return FBed->Add(NextName().constData(), vendor); }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY2(RuntimeFolderIsOurs(), "the named mutexes must live in the process's own folder");
    FBed = std::make_unique<TNoticeBed>();
    QVERIFY(FBed->IsReady());
  }
  void init() { QVERIFY(FProgram.Prepare()); }
  void cleanup() {
    FProgram.Close();
    QCOMPARE(zsim_misuse_count(), 0);
  }

  void noticesFollowTheDevicePluggedUnpluggedAndPluggedAgain() {
    TVirtualClock clock;
    const int dev = devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    devbed::Unplug(dev);
    TMainForm& f = FProgram.Show(kAutoFindOn);
    TNoticeCounter notices(f);
    QVERIFY(notices.IsListening());
    QTRY_VERIFY(!f.initTimer->isActive());
    QCOMPARE(f.lblStatus->text(), kDisconnected);

    devbed::Plug(dev);  // announced with "add"
    QVERIFY(notices.Await(devbed::NoticesPerPlug()));
    QCOMPARE(DisplayOf(f), QStringLiteral("Устройство подключено | ZD000123 | ZWF-2.15rc1 | "
                                          "Подключится enabled | search disabled"));

    devbed::Unplug(dev);
    QVERIFY(notices.Await(devbed::NoticesPerPlug()));
    QCOMPARE(DisplayOf(f), QStringLiteral("Устройство отключено | ------ | ------ | "
                                          "Подключится disabled | search enabled"));
    QCOMPARE(f.FLink.FDeviceFound.load(), 0);
    QCOMPARE(f.FLink.FDeviceIndex.load(), -1);

    devbed::Plug(dev);
    QVERIFY(notices.Await(devbed::NoticesPerPlug()));
    QCOMPARE(f.lblStatus->text(), kConnected);
    QCOMPARE(f.FVersion->text(), QStringLiteral("ZWF-2.15rc1"));
    QVERIFY(f.btnStartPoll->isEnabled());

    const zsim_device_status s = SimStatus(dev);
    QCOMPARE(s.opens, s.closes);
    QVERIFY(!s.open);
  }

  void anotherDevicesNoticeProbesTheIdleDeviceOnce_data() {
    QTest::addColumn<bool>("listedAfterOurs");
    // A mouse: only the notice. A second FTDI bridge listed after ours: plugged and
    // unplugged for real, which leaves our device's list index as it was.
    QTest::newRow("usb mouse") << false;
    QTest::newRow("ftdi bridge after ours") << true;
  }
  void anotherDevicesNoticeProbesTheIdleDeviceOnce() {
    QFETCH(bool, listedAfterOurs);
    TVirtualClock clock;
    const int dev = devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    const int bridge = listedAfterOurs ? devbed::Add("FT232R USB UART", "A50285BI") : -1;
    if (listedAfterOurs) devbed::Unplug(bridge);
    TMainForm& f = FProgram.Show(kAutoFindOn);
    TNoticeCounter notices(f);
    QTRY_COMPARE(f.lblStatus->text(), kConnected);
    const QString shown = DisplayOf(f);

    std::string other;
    for (const char* action : {"add", "remove", "add"}) {
      const zsim_device_status before = SimStatus(dev);
      const bool plugging = std::strcmp(action, "add") == 0;
      if (listedAfterOurs) {
        if (plugging)
          devbed::Plug(bridge);
        else
          devbed::Unplug(bridge);
      } else if (other.empty()) {
        other = AddToBed(kOtherVendor);
      } else {
        FBed->Send(other, action);
      }
      QVERIFY(notices.Await(listedAfterOurs ? devbed::NoticesPerPlug() : 1));
      // Each notice probes the idle device once.
      const std::uint32_t probes = listedAfterOurs ? devbed::NoticesPerPlug() : 1;
      const zsim_device_status after = SimStatus(dev);
      QCOMPARE(after.opens, before.opens + probes);
      QCOMPARE(after.closes, before.closes + probes);
      QVERIFY(!after.open);
      QCOMPARE(DisplayOf(f), shown);
    }
    if (listedAfterOurs) QCOMPARE(SimStatus(bridge).opens, 0u);
  }

  void unplugDuringASessionEndsItAndTheReaderRestoresConnect() {
    const int dev = devbed::Add("Zephyrion WiFi Debug", "ZD000123");  // before the start
    TMainForm& f = FProgram.Show(kAutoFindOn);
    TNoticeCounter notices(f);
    QTRY_COMPARE_WITH_TIMEOUT(f.lblStatus->text(), kConnected, kPatienceMs);
    f.btnStartPoll->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.reLog->Lines().contains(kPushDone), kPatienceMs);
    QVERIFY(SimStatus(dev).open);

    // The reader needs its stop exchange's 200 ms after it sees the loss itself, so
    // the notice is taken while it still runs.
    devbed::Unplug(dev);
    QVERIFY(notices.Await(devbed::NoticesPerPlug()));
    QVERIFY(ReadProcess != nullptr);
    QCOMPARE(DisplayOf(f), QStringLiteral("Устройство отключено | ------ | ------ | "
                                          "Отключиться disabled | search enabled"));
    QTRY_VERIFY_WITH_TIMEOUT(ReadProcess == nullptr, kPatienceMs);
    QCOMPARE(f.btnStartPoll->text(), QStringLiteral("Подключится"));
    QVERIFY(f.btnStartPoll->isEnabled());
    QCOMPARE(f.lblStatus->text(), kDisconnected);

    const zsim_device_status s = SimStatus(dev);
    QVERIFY(!s.open);
    QCOMPARE(s.opens, s.closes);
  }

  void anAbandonedCheckMutexSkipsOneCheckAndIsReleased() {
    TVirtualClock clock;
    const int dev = devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    const std::string other = AddToBed(kOtherVendor);
    TMainForm& f = FProgram.Show(kAutoFindOn);
    TNoticeCounter notices(f);
    QTRY_COMPARE(f.lblStatus->text(), kConnected);

    TMutexHolder holder;
    QVERIFY(holder.Take("abandon"));
    QVERIFY(holder.End());
    const zsim_device_status before = SimStatus(dev);
    FBed->Send(other, "remove");
    QVERIFY(notices.Await());
    QCOMPARE(SimStatus(dev).opens, before.opens);  // nothing checked
    QVERIFY(CheckMutexIsFree());

    FBed->Send(other, "add");
    QVERIFY(notices.Await());
    QCOMPARE(SimStatus(dev).opens, before.opens + 1);  // the idle device probed
    QCOMPARE(f.lblStatus->text(), kConnected);
  }

  void aCheckMutexHeldAtStartSkipsTheFirstCheckUntilTheNextChance_data() {
    QTest::addColumn<bool>("byNotice");
    QTest::newRow("next notice") << true;
    QTest::newRow("search button") << false;
  }
  void aCheckMutexHeldAtStartSkipsTheFirstCheckUntilTheNextChance() {
    QFETCH(bool, byNotice);
    TVirtualClock clock;
    const int dev = devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    TMutexHolder holder;
    QVERIFY(holder.Take("hold"));
    const std::uint32_t start = TVirtualClock::NowMs();
    TMainForm& f = FProgram.Show(kAutoFindOn);
    TNoticeCounter notices(f);
    QTRY_VERIFY(!f.initTimer->isActive());
    QVERIFY(TVirtualClock::NowMs() - start >= 2000);  // the check waited its full time
    QCOMPARE(f.lblStatus->text(), kDisconnected);
    QCOMPARE(SimStatus(dev).opens, 0u);
    QVERIFY(holder.End());

    if (byNotice) {
      AddToBed(kOtherVendor);
      QVERIFY(notices.Await());
    } else {
      f.btnFindDev->click();
    }
    QCOMPARE(f.lblStatus->text(), kConnected);
    QCOMPARE(f.SerNum->text(), QStringLiteral("ZD000123"));
  }
};

ZEPHYRION_PRESENCE_MAIN(PresenceNoticeTest)
#include "PresenceNoticeTest.moc"
