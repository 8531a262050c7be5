// Device-change notices while no driver is bound: this process neither links nor loads
// the simulated library, so no driver entry point exists that a check could call.
#include <dlfcn.h>

#include <QtTest>

#include "../support/UiFixture.h"
#include "PresenceBed.h"
#include "device/DriverBinding.h"
#include "ui/Globals.h"

class PresenceNoDriverTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TNoticeBed> FBed;

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY2(RuntimeFolderIsOurs(), "the named mutexes must live in the process's own folder");
    FBed = std::make_unique<TNoticeBed>();
    QVERIFY(FBed->IsReady());
  }

  void noticesWhileTheDriverIsMissingChangeNothing() {
    QTemporaryDir dir;  // no driver beside the program
    TDialogRecorder dialogs;
    TMainForm form;
    form.ProgramPath = ProgramFolder(dir);
    TNoticeCounter notices(form);
    QVERIFY(notices.IsListening());

    // The box about the missing driver is modal and its loop keeps taking notices:
    // stand in for it by raising one and serving events until it has been taken.
    int boxes = 0;
    bool takenDuringBox = false;
    QString beforeNotice;
    QString afterNotice;
    std::string mouse;
    SetMessageBoxHook([&](const TMessageBoxCall&) {
      ++boxes;
      beforeNotice = DisplayOf(form);
      mouse = FBed->Add("7-1", kOtherVendor);
      takenDuringBox = notices.Await();
      afterNotice = DisplayOf(form);
    });
    form.show();
    QCOMPARE(boxes, 1);
    QVERIFY(takenDuringBox);
    QCOMPARE(afterNotice, beforeNotice);
    QVERIFY(!DriverModule);

    QTRY_VERIFY(!form.isVisible());
    QTRY_VERIFY(!form.initTimer->isActive());
    const QString shown = DisplayOf(form);
    QCOMPARE(shown, QStringLiteral("Устройство отключено | ------ | ------ | "
                                   "Подключится disabled | search enabled"));
    const std::string bridge = FBed->Add("7-2", kFtdiVendor);
    for (const char* action : {"remove", "add", "remove"}) FBed->Send(bridge, action);
    FBed->Send(mouse, "remove");
    QVERIFY(notices.Await(5));
    QCOMPARE(DisplayOf(form), shown);
    QCOMPARE(form.FLink.FDeviceFound.load(), 0);
    QVERIFY(form.FLink.FDeviceHandle.load() == nullptr);
    QCOMPARE(boxes, 1);
    QVERIFY(dialogs.Exceptions.empty());
    // Nothing named like the driver was ever loaded into this process.
    QVERIFY(!DriverModule);
    QVERIFY(::dlopen(kDriverFileName, RTLD_NOW | RTLD_NOLOAD) == nullptr);
  }
};

ZEPHYRION_PRESENCE_MAIN(PresenceNoDriverTest)
#include "PresenceNoDriverTest.moc"
