// The message-source dialog: its face, and the exchange with the source set that
// the main window's menu runs, with and without a debug session.
#include <QtTest>

#include "../../sim/ZephyrionSim.h"
#include "ProgramRun.h"
#include "capture/ReadThread.h"

namespace {

// The log line that ends a complete push of the source set. Tests count it to learn that a push is
// over before they look at the device.
const QString kPushDone = QStringLiteral("Установка источников сообщений завершена успешно");

// Where box n stands: the design's column, and its row below the first, which is at 15
// or, where the style's caption takes more room, just under it.
QPoint BoxPlace(const TSourcesForm& d, int n) {
  // The boxes fill rows of three from left to right. Box 16 gives row 6 and column 1, so x = 8 and
  // y = firstRow + 95; box 30 gives row 10 and column 3, so x = 288 and y = firstRow + 171.
  const int row = (n + 2) / 3;
  const int column = (n - 1) % 3 + 1;
  const int firstRow = std::max(15, d.GroupBox1->contentsRect().top());
  return {8 + 140 * (column - 1), firstRow + 19 * (row - 1)};
}

// Returns the source commands the device has received since its list was last cleared, oldest
// first. The first call only asks for the length, the second fills a buffer with one byte more for
// the terminator, which is then cut off. Other commands are filtered out.
QByteArrayList ChangeCommands(int dev) {
  QByteArray seen(static_cast<qsizetype>(zsim_commands_seen(dev, nullptr, 0)) + 1, '\0');
  zsim_commands_seen(dev, seen.data(), static_cast<size_t>(seen.size()));
  seen.chop(1);
  QByteArrayList changes;
  for (const QByteArray& command : seen.split('\n')) {
    if (command.startsWith("CHANGE_DEBUG:")) changes << command;
  }
  return changes;
}

// Turns slot indexes into the device's bit mask: {15, 31} gives 0x80008000. The 1u matters, as
// slot 31 needs the top bit of an unsigned value.
std::uint32_t SlotBits(std::initializer_list<int> slots) {
  std::uint32_t bits = 0;
  for (int s : slots) bits |= 1u << s;
  return bits;
}

}  // namespace

// Tests open the dialog through the main window's menu with AnswerSourcesDialog, whose callback
// runs inside the modal loop. A failing QVERIFY there would return from the callback only, so
// results are carried out in captured variables and checked afterwards. One dialog object serves
// every opening in a run, so the boxes must be filled from FSources each time. Tests with a device
// go on to check which commands the simulator received.
class SourcesFormTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TDialogRecorder> FDialogs;
  std::unique_ptr<TProgramRun> FRun;

  qsizetype PushesDone(const TMainForm& f) const { return f.reLog->Lines().count(kPushDone); }

  // A window that has found the device, with the device's stream silent so
  // that the log holds only what the pushes write.
  TMainForm& StartWithDevice(int& dev) {
    dev = zsim_add_device("Zephyrion WiFi Debug", "ZD000123");
    zsim_set_stream(0, 0, 1);
    // The file must be there before Start, whose show reads it. With AutoFind off, the search is
    // left to the explicit call below, made once the simulated device exists.
    WriteFile(FRun->SettingsPath(), "[COMMON]\nAutoFind=0\n");
    TMainForm& f = FRun->Start();
    f.btnFindDevClick();
    return f;
  }

 private Q_SLOTS:
  void init() {
    zsim_reset();
    zsim_clear_devices();
    FDialogs = std::make_unique<TDialogRecorder>();
    FRun = std::make_unique<TProgramRun>();
  }
  void cleanup() {
    // The run goes first so that anything its closing window throws is still recorded, and the
    // recorder is read before it is destroyed.
    FRun.reset();
    QCOMPARE(FDialogs->Exceptions, std::vector<QString>{});
    FDialogs.reset();
    QCOMPARE(zsim_misuse_count(), 0);
  }

  void theDialogIsLaidOutAsDesigned() {
    // No main window is started here: TProgramRun's constructor already creates the dialog and
    // sets the global pointer.
    TSourcesForm& d = *SourcesForm;
    QCOMPARE(d.windowTitle(), QStringLiteral("Источники сообщений"));
    QCOMPARE(d.GroupBox1->title(), QStringLiteral("Источники отладочных сообщений"));
    QCOMPARE(d.font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(d.font().pointSize(), 8);
    const Qt::WindowFlags boxes =
        Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;
    QCOMPARE(d.windowFlags() & boxes, boxes);
    QCOMPARE(d.pos(), QPoint(0, 0));
    QCOMPARE(d.size(), QSize(428, 257));
    QCOMPARE(d.GroupBox1->geometry(), QRect(6, 7, 416, 213));
    QCOMPARE(d.btnOk->text(), QString::fromUtf8("\xD0\x9E\xD0\x9A"));  // Cyrillic О and К
    QCOMPARE(d.btnOk->geometry(), QRect(218, 228, 75, 25));
    QCOMPARE(d.btnCancel->text(), QStringLiteral("Отмена"));
    QCOMPARE(d.btnCancel->geometry(), QRect(345, 228, 75, 25));
    QCOMPARE(d.btnAll->text(), QStringLiteral("Выбрать все"));
    QCOMPARE(d.btnNone->text(), QStringLiteral("Снять все"));
    for (QPushButton* b : {d.btnOk, d.btnCancel, d.btnAll, d.btnNone}) {
      // A default or auto-default button would be pressed by Enter, which has to leave this dialog
      // open.
      QVERIFY(!b->isDefault());
      QVERIFY(!b->autoDefault());
    }
    QCOMPARE(d.GroupBox1->findChildren<QCheckBox*>().size(), 30);
    for (int n = 1; n <= 30; ++n) {
      QCheckBox* box = d.Box(n);
      QCOMPARE(box->objectName(), QStringLiteral("cb%1").arg(n));
      QCOMPARE(box->parentWidget(), d.GroupBox1);
      QCOMPARE(box->text().toLatin1(), kSourceKeys.at(n - 1));
      QCOMPARE(box->geometry().topLeft(), BoxPlace(d, n));
      QCOMPARE(box->height(), 17);
      // The height is fixed, but the width is only a lower bound, since a caption may need more
      // room than the design's 97 pixels.
      QVERIFY(box->width() >= 97);
      QVERIFY(!box->isChecked());
    }
  }

  void resizingStretchesTheGroupBoxAndMovesTheButtons() {
    TSourcesForm& d = *SourcesForm;
    d.show();
    d.resize(528, 317);
    // The dialog grows by 100 by 60. The group box takes both (416 + 100, 213 + 60), ОК and Отмена
    // move by both, the two helpers move down only, and the boxes stay where they were.
    QCOMPARE(d.GroupBox1->geometry(), QRect(6, 7, 516, 273));
    QCOMPARE(d.btnOk->geometry(), QRect(318, 288, 75, 25));
    QCOMPARE(d.btnCancel->geometry(), QRect(445, 288, 75, 25));
    QCOMPARE(d.btnAll->geometry(), QRect(6, 288, 80, 25));
    QCOMPARE(d.btnNone->geometry(), QRect(92, 288, 80, 25));
    for (int n = 1; n <= 30; ++n) QCOMPARE(d.Box(n)->geometry().topLeft(), BoxPlace(d, n));
    d.resize(428, 257);
    // Back at the first size everything must be in its first place, so repeated resizing may not
    // add up to a drift.
    QCOMPARE(d.GroupBox1->geometry(), QRect(6, 7, 416, 213));
    QCOMPARE(d.btnOk->geometry(), QRect(218, 228, 75, 25));
    d.hide();
  }

  void tabGoesFromTheButtonsThroughTheBoxesInOrder() {
    TSourcesForm& d = *SourcesForm;
    d.show();
    // Keyboard focus exists only in the active window. Without this, focusWidget() could be null
    // when the keys are sent.
    QApplication::setActiveWindow(&d);
    QVERIFY(QTest::qWaitForWindowActive(&d));
    d.btnOk->setFocus();
    QList<QWidget*> expected{d.btnCancel};
    for (int n = 1; n <= 30; ++n) expected << d.Box(n);
    expected << d.btnAll << d.btnNone;  // the helpers after the designed order
    expected << d.btnOk;                // and round again
    QList<QWidget*> visited;
    // 34 steps: Отмена, 30 boxes, two helpers, and ОК again. Each key goes to whichever widget has
    // the focus at that moment.
    for (qsizetype i = 0; i < expected.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      visited << QApplication::focusWidget();
    }
    QCOMPARE(visited, expected);
    d.hide();
  }

  void enterAndEscapeLeaveTheDialogOpen() {
    TMainForm& f = FRun->Start();
    bool stillOpen = false;
    QVERIFY(AnswerSourcesDialog(f, [&](TSourcesForm& d) {
      d.Box(1)->setFocus();
      for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QTest::keyClick(d.Box(1), key);
      }
      for (QPushButton* button : {d.btnOk, d.btnCancel}) {
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Escape);
      }
      // Noted before the click on Отмена, which closes the dialog in any case.
      stillOpen = d.isVisible();
      d.btnCancel->click();
    }));
    QVERIFY(stillOpen);
  }

  void okExchangesBoxesAndSlotsByTheTable() {
    TMainForm& f = FRun->Start();
    // Any nonzero slot is on; the reserved pair holds values no box may touch.
    f.FSources = {};
    f.FSources[0] = 1;
    f.FSources[10] = -1;
    f.FSources[25] = 1;
    f.FSources[26] = 3;
    f.FSources[27] = 1;
    f.FSources[29] = 1;
    f.FSources[31] = 7;
    QByteArrayList shown;
    QVERIFY(AnswerSourcesDialog(f, [&](TSourcesForm& d) {
      shown = CheckedCaptions(d);
      d.Box(1)->click();   // TIMERS off
      d.Box(27)->click();  // DHCP on
      d.Box(29)->click();  // WLN_DRIVER on
      d.btnOk->click();
    }));
    // Slots 0, 10, 25, 29 and 31 appear as boxes 1, 11, 26, 28 and 30. The values in slots 26 and
    // 27 show nowhere, since no box stands for them.
    QCOMPARE(shown, (QByteArrayList{"TIMERS", "REASS", "TCPIP", "SYS_ARCH", "DATA_SEND"}));
    TSourceSet expected{};
    // ОК writes plain 0 or 1 for every box, touched or not: -1 in slot 10 and 7 in slot 31 become
    // 1. The reserved slots keep their 3 and 1.
    for (int slot : {10, 25, 28, 29, 30, 31}) expected[slot] = 1;
    expected[26] = 3;
    expected[27] = 1;
    QCOMPARE(f.FSources, expected);
    QVERIFY(ReadProcess == nullptr);
  }

  // "Выбрать все" and "Снять все" change the boxes only: "Отмена" leaves the set as it
  // was and the next opening shows it; "ОК" takes all or none, the reserved pair untouched.
  void theHelpersTickEveryBoxOrNoneAndOnlyOkTakesThem() {
    TMainForm& f = FRun->Start();
    f.FSources = {};
    f.FSources[3] = 1;
    f.FSources[26] = 1;
    f.FSources[31] = 1;
    const TSourceSet before = f.FSources;
    QByteArrayList shown;
    // Starts at -1 so that a callback that did not run cannot pass for a count of 0 boxes.
    qsizetype afterAll = -1;
    qsizetype afterNone = -1;
    QVERIFY(AnswerSourcesDialog(f, [&](TSourcesForm& d) {
      d.btnAll->click();
      afterAll = CheckedCaptions(d).size();
      d.btnCancel->click();
    }));
    QCOMPARE(afterAll, 30);
    QCOMPARE(f.FSources, before);
    QVERIFY(AnswerSourcesDialog(f, [&](TSourcesForm& d) {
      shown = CheckedCaptions(d);
      d.btnNone->click();
      afterNone = CheckedCaptions(d).size();
      d.close();
    }));
    QCOMPARE(shown, (QByteArrayList{"BUF", "DATA_SEND"}));
    QCOMPARE(afterNone, 0);
    QCOMPARE(f.FSources, before);

    QVERIFY(AnswerSourcesDialog(f, [](TSourcesForm& d) {
      d.btnAll->click();
      d.btnOk->click();
    }));
    TSourceSet all{};
    all.fill(1);
    // Slot 26 was already 1 and slot 27 was 0 before ОК, and neither may change. For the same
    // reason only slot 26 is left after Снять все.
    all[27] = 0;
    QCOMPARE(f.FSources, all);
    QVERIFY(AnswerSourcesDialog(f, [](TSourcesForm& d) {
      d.btnNone->click();
      d.btnOk->click();
    }));
    TSourceSet none{};
    none[26] = 1;
    QCOMPARE(f.FSources, none);
  }

  void abandonedEditsChangeNothingAndDoNotComeBack_data() {
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("cancel") << false;
    QTest::newRow("close box") << true;
  }
  void abandonedEditsChangeNothingAndDoNotComeBack() {
    QFETCH(bool, closeBox);
    TMainForm& f = FRun->Start();
    // Slots 30 and 31 are on by default, so three boxes start checked. The -1 also shows that
    // giving up an edit does not turn the value into 1, as ОК would.
    f.FSources[10] = -1;
    f.FSources[26] = 1;
    const TSourceSet before = f.FSources;
    QVERIFY(AnswerSourcesDialog(f, [&](TSourcesForm& d) {
      for (int n : {1, 11, 29, 30}) d.Box(n)->click();
      if (closeBox) {
        d.close();
      } else {
        d.btnCancel->click();
      }
    }));
    QCOMPARE(f.FSources, before);
    QByteArrayList shown;
    // Opened again because the dialog object still holds the abandoned clicks: box 1 must be off
    // again and boxes 11, 29 and 30 on.
    QVERIFY(AnswerSourcesDialog(f, [&](TSourcesForm& d) {
      shown = CheckedCaptions(d);
      d.btnCancel->click();
    }));
    QCOMPARE(shown, (QByteArrayList{"REASS", "WLN_DRIVER", "DATA_SEND"}));
  }

  void okDuringASessionPushesTheSetAgainAndCancelSendsNothing() {
    int dev = -1;
    TMainForm& f = StartWithDevice(dev);
    f.btnStartPoll->click();
    QTRY_COMPARE_WITH_TIMEOUT(PushesDone(f), 1, 5000);
    const QByteArrayList first = ChangeCommands(dev);
    // One command for each box, on or off, and none for the reserved pair. Index 28 is therefore
    // box 29, WLN_DRIVER, which the device calls BGW_DRIVER_DEBUG.
    QCOMPARE(first.size(), 30);
    QCOMPARE(first.first(), QByteArray("CHANGE_DEBUG:TIMERS_DEBUG=OFF"));
    QCOMPARE(first.at(28), QByteArray("CHANGE_DEBUG:BGW_DRIVER_DEBUG=ON"));

    // Unchanged, the set still goes to the device once more, whole.
    QVERIFY(AnswerSourcesDialog(f, [](TSourcesForm& d) { d.btnOk->click(); }));
    QTRY_COMPARE_WITH_TIMEOUT(PushesDone(f), 2, 5000);
    // The simulator's list keeps growing, so the second push must appear as the same 30 commands
    // once more behind the first.
    QCOMPARE(ChangeCommands(dev), first + first);

    // Abandoned edits reach neither the set nor the device.
    const int commands = zsim_command_count(dev);
    QVERIFY(AnswerSourcesDialog(f, [](TSourcesForm& d) {
      d.Box(16)->click();
      d.btnCancel->click();
    }));
    // Nothing signals that a push did not happen, so the test waits for a fixed time and then
    // compares the counts.
    QTest::qWait(300);  // several passes of the reader
    QCOMPARE(zsim_command_count(dev), commands);
    QCOMPARE(PushesDone(f), 2);

    // A change is on the device after the next push.
    QVERIFY(AnswerSourcesDialog(f, [](TSourcesForm& d) {
      d.Box(16)->click();  // TCP on
      d.Box(29)->click();  // WLN_DRIVER off
      d.btnOk->click();
    }));
    QTRY_COMPARE_WITH_TIMEOUT(PushesDone(f), 3, 5000);
    // From the defaults {30, 31}, slot 15 was added and slot 30 removed.
    QCOMPARE(zsim_enabled_categories(dev), SlotBits({15, 31}));

    f.btnStartPoll->click();
    // The same button ends the session, but the reader stops a little later. Waiting for the null
    // pointer makes sure it is gone before cleanup destroys the window.
    QTRY_VERIFY_WITH_TIMEOUT(ReadProcess == nullptr, 5000);
  }

  void okWithoutASessionChangesTheSetForTheNextSession() {
    int dev = -1;
    TMainForm& f = StartWithDevice(dev);
    QCOMPARE(f.lblStatus->text(), QStringLiteral("Устройство подключено"));
    // Finding the device may have sent commands of its own. Clearing them lets the count of 0
    // below speak for the dialog alone.
    zsim_clear_commands(dev);
    QVERIFY(AnswerSourcesDialog(f, [](TSourcesForm& d) {
      d.Box(1)->click();  // TIMERS on
      d.btnOk->click();
    }));
    QCOMPARE(f.FSources[0], 1);
    QCOMPARE(zsim_command_count(dev), 0);

    f.btnStartPoll->click();
    QTRY_COMPARE_WITH_TIMEOUT(PushesDone(f), 1, 5000);
    // Slot 0 was set while no session ran and reaches the device with the first push of the new
    // one, next to the defaults 30 and 31.
    QCOMPARE(zsim_enabled_categories(dev), SlotBits({0, 30, 31}));
    f.btnStartPoll->click();
    QTRY_VERIFY_WITH_TIMEOUT(ReadProcess == nullptr, 5000);
  }
};

QTEST_MAIN(SourcesFormTest)
#include "SourcesFormTest.moc"
