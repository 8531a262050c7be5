// The log view's find, filter and pause driven through the X server, with and without a
// window manager: keys and wheel turns come as the desktop delivers them (xdotool's
// XTEST events to the focused window), not as calls into the widgets.
#include <QProcess>
#include <QScrollBar>
#include <QtTest>

#include "../../sim/ZephyrionSim.h"
#include "../support/UiFixture.h"
#include "ui/Globals.h"
#include "ui/MainForm.h"
#include "ui/SourcesForm.h"

namespace {

// Runs xdotool while the window keeps serving its events.
bool Xdo(const QStringList& args) {
  // A plain blocking wait would stall the form, which lives on this same thread, while xdotool
  // acts on it. So the loop alternates event handling with short waits of 10 ms each.
  QProcess p;
  p.start(QStringLiteral("xdotool"), args);
  if (!p.waitForStarted(5000)) return false;
  QDeadlineTimer deadline(10000);
  while (p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    p.waitForFinished(10);
  }
  // Handles what arrived during the last wait. The X server may still deliver later, which is why
  // callers poll with QTRY checks after a key or click.
  QCoreApplication::processEvents();
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Moves the pointer to a point of a widget, in screen coordinates.
bool PointAt(QWidget* w, QPoint at) {
  const QPoint global = w->mapToGlobal(at);
  return Xdo({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
}

}  // namespace

// Each test gets a fresh form: init() prepares the folder, dialogs and sources form, the test
// calls Start() first, and cleanup() takes all of it down again.
class StreamKeysTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> FDir;
  std::unique_ptr<TDialogRecorder> FDialogs;
  // Owns the window; the global MainForm only points at it and is cleared once this is reset.
  std::unique_ptr<TMainForm> FForm;
  std::unique_ptr<TSourcesForm> FSources;

  // The window shown, framed and holding the keyboard focus.
  TMainForm& Start() {
    FForm = std::make_unique<TMainForm>();
    MainForm = FForm.get();
    FForm->ProgramPath = ProgramFolder(*FDir);
    FForm->show();
    // The check macros return without a value, which a function returning a reference cannot do,
    // so they sit in a lambda. A failed check leaves only the lambda.
    [&] {
      QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
      QTRY_VERIFY(FForm->PlacementSettled());
      // windowactivate asks a window manager for the focus; where none answers, windowfocus sets
      // it directly at the X server.
      QVERIFY(Xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                   QString::number(FForm->winId())}) ||
              Xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                   QString::number(FForm->winId())}));
      QTRY_VERIFY(FForm->isActiveWindow());
    }();
    // Rows 0, 4, ... 396 say UDP, 100 of the 400; the tests count on these numbers.
    for (int i = 0; i < 400; ++i)
      FForm->reLog->AddLine(QStringLiteral("%1 [%2] line").arg(i).arg(i % 4 == 0 ? "UDP" : "TCP"));
    FForm->reLog->Flush();
    return *FForm;
  }

 private Q_SLOTS:
  // xdotool reaches X windows only, so on another Qt platform no key would arrive.
  void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb")); }
  void init() {
    zsim_reset();
    zsim_clear_devices();
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(QFile::link(QStringLiteral(ZEPHYRION_SIM_LIBRARY),
                        FDir->filePath(QStringLiteral("libftd2xx.so"))));
    FDialogs = std::make_unique<TDialogRecorder>();
    FSources = std::make_unique<TSourcesForm>();
    SourcesForm = FSources.get();
    AppVersion = {1, 1, 0};
  }
  void cleanup() {
    // The form is still null when a test ended before Start().
    if (FForm) FForm->close();
    FForm.reset();
    MainForm = nullptr;
    FSources.reset();
    SourcesForm = nullptr;
    FDialogs.reset();
  }

  void findAndFilterFromTheKeyboard() {
    TMainForm& f = Start();
    f.reLog->setFocus();
    QVERIFY(Xdo({QStringLiteral("key"), QStringLiteral("ctrl+f")}));
    QTRY_VERIFY(f.FindBar->isVisible());
    // Typed text goes to whichever widget has the focus, so typing must wait for the field.
    QTRY_COMPARE(QApplication::focusWidget(), f.FindBar->Field());
    QVERIFY(Xdo({QStringLiteral("type"), QStringLiteral("udp")}));
    // Lower-case "udp" has to find the upper-case tag, in 100 rows.
    QTRY_COMPARE(f.FindBar->Count()->text(), QStringLiteral("Совпадений: 100"));
    QVERIFY(Xdo({QStringLiteral("key"), QStringLiteral("Return")}));
    QTRY_VERIFY(f.reLog->CurrentRow() >= 0);
    const std::int64_t first = f.reLog->CurrentRow();
    QCOMPARE(first % 4, 0);  // a UDP line
    QVERIFY(Xdo({QStringLiteral("key"), QStringLiteral("F3")}));
    // The next UDP line is four rows down; from the last one, 396, the search wraps: 400 % 400 =
    // 0.
    QTRY_COMPARE(f.reLog->CurrentRow(), (first + 4) % 400);
    QVERIFY(Xdo({QStringLiteral("key"), QStringLiteral("Escape")}));
    QTRY_VERIFY(!f.FindBar->isVisible());

    // Tab order leads from the file options to the filter field.
    f.cbWriteOnlyFile->setEnabled(true);
    f.cbWriteOnlyFile->setFocus();
    QVERIFY(Xdo({QStringLiteral("key"), QStringLiteral("Tab")}));
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.edFilter));
    // The space and bracket tie the 7 to the end of the line's number, so 17 matches but 71 does
    // not.
    QVERIFY(Xdo({QStringLiteral("type"), QStringLiteral("7 [")}));
    QTRY_VERIFY(f.reLog->FilterActive());
    QTRY_COMPARE(f.reLog->Document()->RowCount(), std::uint64_t{40});  // 7, 17, ... 397
    QVERIFY(Xdo({QStringLiteral("key"), QStringLiteral("Escape")}));
    QTRY_VERIFY(!f.reLog->FilterActive());
    QCOMPARE(f.reLog->Document()->RowCount(), std::uint64_t{400});
  }

  void theWheelAndTheScrollBarPauseAndEndFollows() {
    TMainForm& f = Start();
    QScrollBar* bar = f.reLog->verticalScrollBar();
    QTRY_COMPARE(bar->value(), bar->maximum());
    QWidget* viewport = f.reLog->viewport();
    // The X server sends wheel clicks to the window under the pointer, not to the focused one.
    QVERIFY(PointAt(viewport, viewport->rect().center()));
    QVERIFY(Xdo({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("3"),
                 QStringLiteral("4")}));  // wheel up
    QTRY_VERIFY(!f.reLog->Following());
    QVERIFY(f.btnPause->isChecked());
    f.reLog->setFocus();
    QVERIFY(Xdo({QStringLiteral("key"), QStringLiteral("End")}));
    QTRY_VERIFY(f.reLog->Following());
    QVERIFY(!f.btnPause->isChecked());

    // A click on the scroll bar's trough above the handle pages up.
    QVERIFY(PointAt(bar, QPoint(bar->width() / 2, bar->height() / 4)));
    QVERIFY(Xdo({QStringLiteral("click"), QStringLiteral("1")}));
    QTRY_VERIFY(!f.reLog->Following());
    // Taken while paused: the 50 lines added next must not shift the view.
    const std::uint64_t top = f.reLog->TopRow();
    for (int i = 0; i < 50; ++i) f.reLog->AddLine(QStringLiteral("more %1").arg(i));
    f.reLog->Flush();
    QCoreApplication::processEvents();
    QCOMPARE(f.reLog->TopRow(), top);
    // The scroll has already paused the log, so this click releases the button and following
    // resumes.
    QVERIFY(PointAt(f.btnPause, f.btnPause->rect().center()));
    QVERIFY(Xdo({QStringLiteral("click"), QStringLiteral("1")}));
    QTRY_VERIFY(f.reLog->Following());
    QTRY_COMPARE(bar->value(), bar->maximum());
  }
};

QTEST_MAIN(StreamKeysTest)
#include "StreamKeysTest.moc"
