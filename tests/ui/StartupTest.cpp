// Start-up of the main window without a driver library.
#include <QtTest>

#include "../support/UiFixture.h"
#include "ui/Globals.h"
#include "ui/MainForm.h"

// Each case builds its own folder, dialog recorder and window. ProgramPath must be set before
// show(), which looks for the driver there.
class StartupTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void missingDriverShowsTheBoxOnceAndClosesTheWindow() {
    QTemporaryDir dir;
    TDialogRecorder dialogs;
    AppVersion = {1, 1, 0};
    TMainForm form;
    form.ProgramPath = ProgramFolder(dir);
    form.show();
    // Checked without waiting, so the box has to come up inside show() itself. The closing may
    // follow later through the event loop, hence the QTRY_ below.
    QCOMPARE(dialogs.Boxes.size(), std::size_t{1});
    QCOMPARE(dialogs.Boxes[0].Text,
             QStringLiteral("Перед первым запуском программы подключите         \r\n"
                            "устройство к USB и установите драйвер."));
    QCOMPARE(dialogs.Boxes[0].Title, QStringLiteral("Zephyrion Radiodesk"));
    QCOMPARE(dialogs.Boxes[0].Icon, QMessageBox::Critical);
    QTRY_VERIFY(!form.isVisible());
    QVERIFY(!DriverModule);
    // The rest of the show still ran.
    QCOMPARE(form.windowTitle(), QStringLiteral("Zephyrion USB debugger 1.1.0"));
    QCOMPARE(form.lblStatus->text(), QStringLiteral("Устройство отключено"));
    // A device-change notice now has no driver to call: nothing changes.
    form.CheckDevice();
    QCOMPARE(form.lblStatus->text(), QStringLiteral("Устройство отключено"));
    // Still the one box from the start: the check without a driver must not complain again.
    QCOMPARE(dialogs.Boxes.size(), std::size_t{1});
  }

  void captionShowsTheVersionNumbers() {
    QTemporaryDir dir;
    TDialogRecorder dialogs;
    // Differs from the 1.1.0 of the case above, so a caption with fixed numbers would fail here.
    AppVersion = {2, 5, 0};
    TMainForm form;
    form.ProgramPath = ProgramFolder(dir);
    form.show();
    QCOMPARE(form.windowTitle(), QStringLiteral("Zephyrion USB debugger 2.5.0"));
    QCOMPARE(AppTitle, form.windowTitle());
  }
};

QTEST_MAIN(StartupTest)
#include "StartupTest.moc"
