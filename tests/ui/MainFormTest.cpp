// The main window with the simulated device beside the program; built a second time with
// the tty driver beside it and each simulated device behind a pseudo-terminal.

#include <QClipboard>
#include <QDir>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QtTest>
#include <future>
#include <thread>

#include "../support/DeviceBed.h"
#include "../support/OpenWatch.h"
#ifdef ZEPHYRION_TTY_BACKEND
#include "../support/UmockdevBed.h"
#endif
#include "../support/UiFixture.h"
#include "../support/VirtualClock.h"
#include "capture/DeviceText.h"
#include "export/RtfWriter.h"
#include "ui/CaptureLabel.h"
#include "ui/Globals.h"
#include "ui/MainForm.h"
#include "ui/SourcesForm.h"

namespace {

QColor TextColor(QWidget* w) {
  return w->palette().color(QPalette::WindowText);
}

// The line of a shown row, without its stamp.
QString RowLine(TLogView* view, std::int64_t row) {
  if (row < 0) return {};
  const std::vector<TCaptureRow> rows = view->Document()->ReadRows(static_cast<std::uint64_t>(row), 1);
  if (rows.empty()) return {};
  const std::string& b = rows.front().Bytes;
  return DecodeDeviceText(b.data() + rows.front().LineStart(), b.size() - rows.front().LineStart());
}

// The lines the log view shows (a filter hides the others), events left out.
QStringList ShownLines(TLogView* view) {
  view->Flush();
  QStringList lines;
  const std::vector<TCaptureRow> rows = view->Document()->ReadRows(0, 1u << 20);
  for (const TCaptureRow& row : rows)
    if (!row.Event)
      lines << DecodeDeviceText(row.Bytes.data() + row.LineStart(), row.Bytes.size() - row.LineStart());
  return lines;
}

// The texts of the session's event rows.
QStringList Events(TLogView* view) {
  view->Flush();
  QStringList events;
  for (const TCaptureRow& row : view->Document()->ReadRecords(0, 1u << 20))
    if (row.Event)
      events << DecodeDeviceText(row.Bytes.data() + row.LineStart(), row.Bytes.size() - row.LineStart());
  return events;
}

// The key goes to whatever has the focus in the active window, as a typed key does.
void Type(QWidget* window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : window;
  QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
}

void Wheel(QWidget* viewport, int steps) {
  const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
  QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &wheel);
}

}  // namespace

class MainFormTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> FDir;
  std::unique_ptr<TDialogRecorder> FDialogs;
  std::unique_ptr<TMainForm> FForm;
  std::unique_ptr<TSourcesForm> FSources;

  QString Path(const char* name) const { return FDir->filePath(QString::fromLatin1(name)); }

  // A shown main window in a program folder of its own; the settings file, when
  // given, is there before the show.
  TMainForm& Show(const QByteArray& settings = {}) {
    if (!settings.isNull()) WriteFile(Path("Zelkora.ini"), settings);
    FForm = std::make_unique<TMainForm>();
    MainForm = FForm.get();
    FForm->ProgramPath = ProgramFolder(*FDir);
    FForm->show();
    [&] { QTRY_VERIFY(FForm->PlacementSettled()); }();
    return *FForm;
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
    if (FForm) FForm->close();
    FForm.reset();
    MainForm = nullptr;
    FSources.reset();
    SourcesForm = nullptr;
    FDialogs.reset();
    QCOMPARE(zsim_misuse_count(), 0);
  }

  void startShowsTheDisconnectedDisplay() {
    TMainForm& f = Show();
    QCOMPARE(f.windowTitle(), QStringLiteral("Zephyrion USB debugger 1.1.0"));
    QCOMPARE(f.SerNum->text(), QStringLiteral("------"));
    QCOMPARE(f.FVersion->text(), QStringLiteral("------"));
    QCOMPARE(TextColor(f.SerNum), QColor(Qt::red));
    QCOMPARE(f.lblStatus->text(), QStringLiteral("Устройство отключено"));
    QVERIFY(!f.btnStartPoll->isEnabled());
    QCOMPARE(f.btnStartPoll->text(), QStringLiteral("Подключится"));
    QVERIFY(f.btnFindDev->isEnabled());
    QVERIFY(!f.cbWriteOnlyFile->isEnabled());
    QVERIFY(f.FormWidth() >= 560);  // the frame's minimum
    QVERIFY(f.minimumWidth() >= 552);
    QVERIFY(FDialogs->Boxes.empty());
  }

  void displayOperationsSetTextsColoursAndButtons() {
    TMainForm& f = Show();
    f.SetStatus(QStringLiteral("Ошибка чтения версии прошивки"), true);
    QCOMPARE(TextColor(f.lblStatus), QColor(Qt::red));
    f.ShowConnected();
    QCOMPARE(f.lblStatus->text(), QStringLiteral("Устройство подключено"));
    QCOMPARE(TextColor(f.lblStatus), QColor(Qt::black));
    QVERIFY(f.btnStartPoll->isEnabled());
    QVERIFY(!f.btnFindDev->isEnabled());
    f.btnStartPoll->setText(QStringLiteral("Отключиться"));
    f.ShowDisconnected();
    QVERIFY(!f.btnStartPoll->isEnabled());
    QCOMPARE(f.btnStartPoll->text(), QStringLiteral("Отключиться"));  // caption untouched
  }

  void fileOptionsFollowEachOther() {
    TMainForm& f = Show();
    // Checking asks for a file; cancelling switches automatic saving off again.
    f.cbAutoWriteFile->setChecked(true);
    QCOMPARE(FDialogs->SaveDialogs, 1);
    QVERIFY(!f.cbAutoWriteFile->isChecked());
    QVERIFY(!f.cbWriteOnlyFile->isChecked());
    QVERIFY(!f.cbWriteOnlyFile->isEnabled());
    // Confirming keeps it on and enables the dependent option.
    FDialogs->NextSaveName = Path("capture.txt");
    f.cbAutoWriteFile->setChecked(true);
    QCOMPARE(FDialogs->SaveDialogs, 2);
    QVERIFY(f.cbWriteOnlyFile->isEnabled());
    QCOMPARE(f.SaveDialog.FileName, Path("capture.txt"));
    f.cbWriteOnlyFile->setChecked(true);
    // Unchecking shows no dialog and takes the dependent option down with it.
    f.cbAutoWriteFile->setChecked(false);
    QCOMPARE(FDialogs->SaveDialogs, 2);
    QVERIFY(!f.cbWriteOnlyFile->isEnabled());
    QVERIFY(!f.cbWriteOnlyFile->isChecked());
    // Without a sender the handler only brings the options in line.
    f.cbAutoWriteFileClick(nullptr);
    QCOMPARE(FDialogs->SaveDialogs, 2);
  }

  void exportNeedsLinesAndSwitchesTheCaptureFile() {
    TMainForm& f = Show();
    f.btnSaveToFileClick();
    QCOMPARE(FDialogs->SaveDialogs, 0);  // empty log: no dialog

    f.reLog->AddLine(QStringLiteral("<b>not bold</b> {\\rtf1 x}"));
    f.reLog->AddLine(QStringLiteral("Устройство подключено"));
    FDialogs->NextSaveName = Path("export.txt");
    f.btnSaveToFileClick();
    QCOMPARE(FDialogs->SaveDialogs, 1);
    QTRY_VERIFY(ReadFile(Path("export.txt")).startsWith("{\\rtf1"));
    const QByteArray rtf = ReadFile(Path("export.txt"));
    QVERIFY(rtf.contains("\\{\\\\rtf1 x\\}"));
    QCOMPARE(f.SaveDialog.FileName, Path("export.txt"));  // the capture file from now on

    f.btnClearClick();
    QVERIFY(f.reLog->IsEmpty());
    QCOMPARE(ReadFile(Path("export.txt")), rtf);
  }

  void exportToAnUnwritablePlaceShowsTheError() {
    TMainForm& f = Show();
    f.reLog->AddLine(QStringLiteral("line"));
    FDialogs->NextSaveName = Path("no/such/folder/export.rtf");
    f.btnSaveToFileClick();
    QTRY_COMPARE(FDialogs->Exceptions.size(), std::size_t{1});
    QCOMPARE(f.reLog->Lines(), QStringList{QStringLiteral("line")});
  }

  // A long export shows how far it is, and Cancel leaves the file it would replace as it was.
  void aLongExportShowsItsProgressAndCanBeCancelled() {
    TCaptureDocument::SetBufferSize(16);  // reads of 16 bytes: long enough to be seen
    TMainForm& f = Show();
    WriteFile(Path("old.rtf"), "kept");
    for (int i = 0; i < 100000; ++i) f.reLog->AddLine(QStringLiteral("line %1").arg(i));
    FDialogs->NextSaveName = Path("old.rtf");
    FDialogs->ConfirmAnswer = true;
    f.btnSaveToFileClick();
    TCaptureDocument::SetBufferSize(TCaptureDocument::kBufferSize);
    QProgressDialog* progress = f.findChild<QProgressDialog*>();
    QVERIFY(progress != nullptr);
    QCOMPARE(progress->labelText(), QStringLiteral("Сохранение журнала..."));
    QVERIFY(f.reLog->Document()->Task() == TCaptureDocument::TTask::Save);
    QPushButton* cancel = progress->findChild<QPushButton*>();
    QVERIFY(cancel != nullptr);
    QCOMPARE(cancel->text(), QStringLiteral("Отмена"));
    cancel->click();
    QTRY_VERIFY(f.findChild<QProgressDialog*>() == nullptr);
    QCOMPARE(ReadFile(Path("old.rtf")), QByteArray("kept"));
    QVERIFY(FDialogs->Exceptions.empty());
  }

  void exportNeverReplacesTheCaptureFileAndAsksBeforeReplacingAnother() {
    TMainForm& f = Show();
    FDialogs->NextSaveName = Path("capture.txt");
    f.cbAutoWriteFile->setChecked(true);
    WriteFile(Path("capture.txt"), "31-12-2024 23:59:58 captured\r\n");
    WriteFile(Path("other.rtf"), "kept");
    f.reLog->AddLine(QStringLiteral("line"));

    // Onto the file capture appends to: refused, said why, nothing written.
    f.btnSaveToFileClick();
    QCOMPARE(ReadFile(Path("capture.txt")), QByteArray("31-12-2024 23:59:58 captured\r\n"));
    QCOMPARE(FDialogs->Boxes.size(), std::size_t{1});
    QVERIFY(FDialogs->Boxes[0].Text.contains(QDir::toNativeSeparators(Path("capture.txt"))));
    QCOMPARE(f.SaveDialog.FileName, Path("capture.txt"));

    // Onto another existing file: asked first; no keeps it and the capture file.
    FDialogs->NextSaveName = Path("other.rtf");
    FDialogs->ConfirmAnswer = false;
    f.btnSaveToFileClick();
    QCOMPARE(FDialogs->Confirms.size(), std::size_t{1});
    QVERIFY(FDialogs->Confirms[0].Text.contains(QDir::toNativeSeparators(Path("other.rtf"))));
    QCOMPARE(ReadFile(Path("other.rtf")), QByteArray("kept"));
    QCOMPARE(f.SaveDialog.FileName, Path("capture.txt"));
    // Yes replaces it, and it is the capture file from now on.
    FDialogs->ConfirmAnswer = true;
    f.btnSaveToFileClick();
    QTRY_VERIFY(ReadFile(Path("other.rtf")).startsWith("{\\rtf1"));
    QCOMPARE(f.SaveDialog.FileName, Path("other.rtf"));
    // A new file needs no question.
    FDialogs->NextSaveName = Path("new.rtf");
    f.btnSaveToFileClick();
    QCOMPARE(FDialogs->Confirms.size(), std::size_t{2});
    QTRY_VERIFY(ReadFile(Path("new.rtf")).startsWith("{\\rtf1"));
  }

  void aFileNameWithALineBreakOrZeroIsRefusedAtTheDialog_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("LF") << QStringLiteral("a\nb.txt");
    QTest::newRow("CR") << QStringLiteral("a\rb.txt");
    QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b.txt");
  }
  void aFileNameWithALineBreakOrZeroIsRefusedAtTheDialog() {
    QFETCH(QString, name);
    TMainForm& f = Show();
    FDialogs->NextSaveName = Path("good.txt");
    f.cbAutoWriteFile->setChecked(true);
    FDialogs->NextSaveName = FDir->path() + QLatin1Char('/') + name;
    f.reLog->AddLine(QStringLiteral("line"));
    f.btnSaveToFileClick();
    QCOMPARE(FDialogs->Boxes.size(), std::size_t{1});
    QCOMPARE(f.SaveDialog.FileName, Path("good.txt"));
    QCOMPARE(QDir(FDir->path()).entryList(QDir::Files), devbed::PlacedDriverFiles());
    // Choosing the capture file again: refused, so automatic saving goes off.
    f.cbAutoWriteFile->setChecked(false);
    f.cbAutoWriteFile->setChecked(true);
    QCOMPARE(FDialogs->Boxes.size(), std::size_t{2});
    QVERIFY(!f.cbAutoWriteFile->isChecked());
    QCOMPARE(f.SaveDialog.FileName, Path("good.txt"));
  }

  void deviceTextAndFileNamesAreNeverMarkup() {
    TVirtualClock clock;
    // Relative names resolve against the working folder: make it the test's own.
    const QString before = QDir::currentPath();
    QDir::setCurrent(FDir->path());
    TOpenWatch picture(Path("z.png"));
    const QByteArray version = "<img src=z.png>-1.0\r\n";
    devbed::Add("Zephyrion WiFi Debug", "<img src=z.png>");
    zsim_set_version_reply(-1, version.constData(), -1);
    TMainForm& f = Show("[COMMON]\nAutoFind=1\n");
    QTRY_COMPARE(f.lblStatus->text(), QStringLiteral("Устройство подключено"));
    QCOMPARE(f.SerNum->text(), QStringLiteral("<img src=z.png>"));
    QCOMPARE(f.FVersion->text(), QString::fromLatin1(version.left(version.size() - 2)));
    (void)f.grab();  // laid out and painted
    // A message naming a file with markup in its name, in a real box.
    SetMessageBoxHook(nullptr);
    QTimer::singleShot(0, [] {
      QWidget* box = nullptr;
      QTRY_VERIFY((box = QApplication::activeModalWidget()) != nullptr);
      (void)box->grab();
      static_cast<QDialog*>(box)->reject();
    });
    AppMessageBox(QStringLiteral("Не удалось открыть файл <img src=z.png>"), QStringLiteral("t"),
                  QMessageBox::Warning);
    QDir::setCurrent(before);
    if (picture.Opens() >= 0) QCOMPARE(picture.Opens(), 0);  // where the system tells opens
  }

  void logViewShowsMarkupAsItStands() {
    TMainForm& f = Show();
    const QStringList lines = {QStringLiteral("<b>bold?</b> &amp;"),
                               QStringLiteral("{\\rtf1\\ansi \\b x}"),
                               QStringLiteral("\t\tSET OK")};
    for (const QString& l : lines) f.reLog->AddLine(l);
    QCOMPARE(f.reLog->Lines(), lines);
    QCOMPARE(ShownLines(f.reLog), lines);
  }

  void placementOfFourNumbersIsAppliedAndClamped_data() {
    QTest::addColumn<QByteArray>("placement");
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QList<int>>("saved");
    QTest::newRow("applied") << QByteArray("100,200,640,480") << QRect(200, 100, 640, 480)
                             << QList<int>{100, 200, 640, 480};
    QTest::newRow("clamped") << QByteArray("10,20,300,200") << QRect(20, 10, 560, 400)
                             << QList<int>{10, 20, 300, 200};
    QTest::newRow("three numbers")
        << QByteArray("100,200,640") << QRect() << QList<int>{100, 200, 640, 0};
    QTest::newRow("blanks") << QByteArray(" 100, 200, 640, 480") << QRect(200, 100, 640, 480)
                            << QList<int>{100, 200, 640, 480};
    // Larger than any screen: brought onto this one (1920 x 1080), painted and saved.
    QTest::newRow("huge") << QByteArray("0,0,2000000000,2000000000") << QRect(0, 0, 1920, 1080)
                          << QList<int>{0, 0, 2000000000, 2000000000};
  }
  void placementOfFourNumbersIsAppliedAndClamped() {
    QFETCH(QByteArray, placement);
    QFETCH(QRect, frame);
    QFETCH(QList<int>, saved);
    TMainForm& f = Show("[COMMON]\nMainForm=" + placement + "\n");
    if (frame.isValid()) {
      QCOMPARE(QRect(f.FormLeft(), f.FormTop(), f.FormWidth(), f.FormHeight()), frame);
    } else {
      QCOMPARE(f.FormTop(), 0);
      QCOMPARE(f.FormLeft(), 0);
    }
    QCOMPARE((QList<int>{f.FSavedTop, f.FSavedLeft, f.FSavedWidth, f.FSavedHeight}), saved);
    (void)f.grab();  // painted at that size
  }

  void startTimerSearchesOnceAndShowsTheDevice() {
    TVirtualClock clock;
    devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    zsim_set_version_reply(-1, "ZWF-2.15 rc1\r\n", -1);
    TMainForm& f = Show("[COMMON]\nAutoFind=1\n");
    QVERIFY(f.initTimer->isActive());
    QTRY_COMPARE(f.lblStatus->text(), QStringLiteral("Устройство подключено"));
    QVERIFY(!f.initTimer->isActive());
    QCOMPARE(f.SerNum->text(), QStringLiteral("ZD000123"));
    QCOMPARE(f.FVersion->text(), QStringLiteral("ZWF-2.15rc1"));
    QCOMPARE(TextColor(f.SerNum), QColor(Qt::black));
    QVERIFY(f.btnStartPoll->isEnabled());
    QVERIFY(!f.btnFindDev->isEnabled());
    QCOMPARE(f.FLink.FDeviceFound.load(), 1);
  }

  void withoutAutomaticSearchOnlyTheButtonSearches() {
    TVirtualClock clock;
    devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    TMainForm& f = Show("[COMMON]\nAutoFind=0\n");
    QTRY_VERIFY(!f.initTimer->isActive());
    f.CheckDevice();
    QCOMPARE(f.lblStatus->text(), QStringLiteral("Устройство отключено"));
    f.btnFindDevClick();
    QCOMPARE(f.lblStatus->text(), QStringLiteral("Устройство подключено"));
  }

  void foundWithoutVersionKeepsConnectDisabledUntilSearchedAgain() {
    TVirtualClock clock;
    const int dev = devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    zsim_set_version_reply(dev, "VERSION1.5\r\n", -1);
    TMainForm& f = Show("[COMMON]\nAutoFind=1\n");
    QTRY_COMPARE(f.lblStatus->text(), QStringLiteral("Ошибка чтения версии прошивки"));
    QCOMPARE(TextColor(f.lblStatus), QColor(Qt::red));
    QCOMPARE(f.SerNum->text(), QStringLiteral("ZD000123"));
    QVERIFY(!f.btnStartPoll->isEnabled());
    QVERIFY(f.btnFindDev->isEnabled());
    zsim_set_version_reply(dev, "ZWF-3.1\r\n", -1);
    f.btnFindDevClick();
    QCOMPARE(f.FVersion->text(), QStringLiteral("ZWF-3.1"));
    QVERIFY(f.btnStartPoll->isEnabled());
  }

  void idleUnplugAndReplugFollowTheNotices() {
    TVirtualClock clock;
    // The other device comes first in the list: the probe opens by list index.
    devbed::Add("FT232R USB UART", "OTHER");
    const int dev = devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    TMainForm& f = Show("[COMMON]\nAutoFind=1\n");
    QTRY_COMPARE(f.lblStatus->text(), QStringLiteral("Устройство подключено"));
    // Another device's notice: the idle device is opened and closed once.
    const zsim_device_status before = devbed::Status(dev);
    f.CheckDevice();
    const zsim_device_status after = devbed::Status(dev);
    QCOMPARE(after.opens, before.opens + 1);
    QCOMPARE(after.closes, before.closes + 1);
    QCOMPARE(f.lblStatus->text(), QStringLiteral("Устройство подключено"));
    // Unplugged: the probe fails and the window says so.
    devbed::Unplug(dev);
    f.CheckDevice();
    QCOMPARE(f.lblStatus->text(), QStringLiteral("Устройство отключено"));
    QCOMPARE(f.FLink.FDeviceIndex.load(), -1);
    QVERIFY(!f.btnStartPoll->isEnabled());
    // Plugged again: found and read without a click.
    devbed::Plug(dev);
    f.CheckDevice();
    QCOMPARE(f.lblStatus->text(), QStringLiteral("Устройство подключено"));
  }

  void aHeldCheckMutexSkipsTheCheck() {
    TVirtualClock clock;
    devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    // Held by another thread, as by another program: the system's mutex belongs to a
    // thread, and its owner's own waits succeed at once.
    std::promise<platform::TWaitResult> held;
    std::promise<void> release;
    std::thread other([&] {
      auto mutex = platform::TNamedMutex::Create("RadiodeskDevChangeMutex");
      held.set_value(mutex ? mutex->Wait(0) : platform::TWaitResult::WaitFailed);
      release.get_future().wait();
      if (mutex) mutex->Release();
    });
    QCOMPARE(held.get_future().get(), platform::TWaitResult::WaitObject0);
    TMainForm& f = Show("[COMMON]\nAutoFind=1\n");
    QTRY_VERIFY(!f.initTimer->isActive());
    QCOMPARE(f.lblStatus->text(), QStringLiteral("Устройство отключено"));
    release.set_value();
    other.join();
    f.btnFindDevClick();  // the button takes no mutex
    QCOMPARE(f.lblStatus->text(), QStringLiteral("Устройство подключено"));
  }

  void sessionControlsFollowTheRun() {
    const int dev = devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    TMainForm& f = Show("[COMMON]\nAutoFind=1\n");
    QTRY_COMPARE_WITH_TIMEOUT(f.lblStatus->text(), QStringLiteral("Устройство подключено"), 5000);
    f.btnStartPoll->click();
    QVERIFY(ReadProcess != nullptr);
    QCOMPARE(f.btnStartPoll->text(), QStringLiteral("Отключиться"));
    QVERIFY(!f.cbAutoWriteFile->isEnabled());
    QVERIFY(!f.cbWriteOnlyFile->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(f.reLog->Lines().contains(QStringLiteral(
                                 "Установка источников сообщений завершена успешно")),
                             5000);
    zsim_inject(dev, "hello\r\n", 7);
    QTRY_VERIFY_WITH_TIMEOUT(f.reLog->Lines().contains(QStringLiteral("hello")), 5000);
    f.btnStartPoll->click();
    QCOMPARE(f.btnStartPoll->text(), QStringLiteral("Отключение..."));
    QVERIFY(!f.btnStartPoll->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(ReadProcess == nullptr, 5000);
    // The session's start and end are rows of their own, not lines.
    QCOMPARE(Events(f.reLog),
             (QStringList{QStringLiteral("Сеанс начат: устройство ZD000123, прошивка %1, категории: "
                                         "WLN_DRIVER, DATA_SEND")
                              .arg(f.FVersion->text()),
                          QStringLiteral("Сеанс остановлен")}));
    QVERIFY(!f.reLog->Lines().contains(QStringLiteral("Сеанс остановлен")));
    QCOMPARE(f.btnStartPoll->text(), QStringLiteral("Подключится"));
    QVERIFY(f.btnStartPoll->isEnabled());
    QVERIFY(f.cbAutoWriteFile->isEnabled());
    QVERIFY(!f.cbWriteOnlyFile->isEnabled());
  }

  // A capture file that cannot take records is said in red as the session starts, naming
  // the file; one that can is neither made nor said until the first line comes.
  void aCaptureFileThatCannotBeOpenedIsSaidAsTheSessionStarts() {
    const int dev = devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    (void)dev;
    for (const bool good : {false, true}) {
      const QString file = good ? Path("capture.txt") : Path("no/such/folder/capture.txt");
      TMainForm& f = Show("[COMMON]\nAutoFind=1\n");
      QTRY_COMPARE_WITH_TIMEOUT(f.lblStatus->text(), QStringLiteral("Устройство подключено"), 5000);
      FDialogs->NextSaveName = file;
      f.cbAutoWriteFile->setChecked(true);
      QVERIFY(f.cbAutoWriteFile->isChecked());
      f.btnStartPoll->click();
      if (good) {
        QCOMPARE(f.lblStatus->text(), QStringLiteral("Устройство подключено"));
        QCOMPARE(TextColor(f.lblStatus), QColor(Qt::black));
        QVERIFY(!QFile::exists(file));
      } else {
        QCOMPARE(f.lblStatus->text(), QStringLiteral("Не удалось открыть файл ") +
                                          QDir::toNativeSeparators(f.SaveDialog.FileName));
        QVERIFY(f.lblStatus->text().endsWith(QStringLiteral("capture.txt")));
        QCOMPARE(TextColor(f.lblStatus), QColor(Qt::red));
      }
      f.btnStartPoll->click();
      QTRY_VERIFY_WITH_TIMEOUT(ReadProcess == nullptr, 5000);
      f.close();
      FForm.reset();
      MainForm = nullptr;
    }
  }

  void unplugDuringASessionEndsItAndShowsTheLoss() {
    const int dev = devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    TMainForm& f = Show("[COMMON]\nAutoFind=1\n");
    QTRY_COMPARE_WITH_TIMEOUT(f.lblStatus->text(), QStringLiteral("Устройство подключено"), 5000);
    f.btnStartPoll->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.FLink.FDeviceHandle.load() != nullptr, 5000);
    devbed::Unplug(dev);
    f.CheckDevice();
    QCOMPARE(f.lblStatus->text(), QStringLiteral("Устройство отключено"));
    QVERIFY(!f.btnStartPoll->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(ReadProcess == nullptr, 5000);
    QVERIFY(f.btnStartPoll->isEnabled());
    QCOMPARE(f.btnStartPoll->text(), QStringLiteral("Подключится"));
    // Pressing it now starts a run that ends at once: no device is known.
    f.btnStartPoll->click();
    QTRY_VERIFY_WITH_TIMEOUT(ReadProcess == nullptr, 5000);
    QCOMPARE(f.btnStartPoll->text(), QStringLiteral("Подключится"));
  }

  void aRunThatEndsByItselfLooksForTheDeviceEvenWithoutANotice() {
    const int dev = devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    TMainForm& f = Show("[COMMON]\nAutoFind=1\n");
    QTRY_COMPARE_WITH_TIMEOUT(f.lblStatus->text(), QStringLiteral("Устройство подключено"), 5000);
    f.btnStartPoll->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.FLink.FDeviceHandle.load() != nullptr, 5000);
    devbed::UnplugQuietly(dev);  // no notice comes, as where the system sends none
    QTRY_VERIFY_WITH_TIMEOUT(ReadProcess == nullptr, 5000);
    QCOMPARE(f.lblStatus->text(), QStringLiteral("Устройство отключено"));
    QCOMPARE(f.SerNum->text(), QStringLiteral("------"));
    QVERIFY(!f.btnStartPoll->isEnabled());
  }

  void closingDuringASessionStopsTheDeviceFirst() {
    const int dev = devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    TMainForm& f = Show("[COMMON]\nAutoFind=1\n");
    QTRY_COMPARE_WITH_TIMEOUT(f.lblStatus->text(), QStringLiteral("Устройство подключено"), 5000);
    // A push that takes its time: the first source changes go unanswered.
    for (int i = 0; i < 4; ++i) zsim_script_reply(dev, "CHANGE_DEBUG", nullptr, 0);
    f.btnStartPoll->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.reLog->Lines().contains(QStringLiteral("Установка источников сообщений...")), 5000);
    f.close();
    // The window stays, serving the run, until the run has ended.
    QVERIFY(f.isVisible());
    QVERIFY(ReadProcess != nullptr);
    QCOMPARE(f.btnStartPoll->text(), QStringLiteral("Отключение..."));
    QTRY_VERIFY_WITH_TIMEOUT(!f.isVisible(), 15000);
    QVERIFY(ReadProcess == nullptr);
    const zsim_device_status s = devbed::Status(dev);
    QVERIFY(!s.open);
    QVERIFY(!s.output_on);
  }

  // Waits, without serving the window's events, until the simulated device is closed.
  static bool WaitClosedWithoutEvents(int dev) {
    for (int i = 0; i < 1000; ++i) {
      const zsim_device_status s = devbed::Status(dev);
      if (!s.open) return true;
      QThread::msleep(5);
    }
    return false;
  }

  void aRemovalNoticedWhileTheRunClosesIsLookedAtWhenItHasEnded() {
    const int dev = devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    TMainForm& f = Show("[COMMON]\nAutoFind=1\n");
    QTRY_COMPARE_WITH_TIMEOUT(f.lblStatus->text(), QStringLiteral("Устройство подключено"), 5000);
    f.btnStartPoll->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.reLog->Lines().contains(QStringLiteral(
                                 "Установка источников сообщений завершена успешно")),
                             5000);
    // No partial line may be pending at the stop: its delivery would need the
    // events this test holds back below.
    zsim_set_output(dev, 0);
    QTest::qWait(300);
    f.btnStartPoll->click();  // stop
    // The reader has closed the device; the end of its run is not handled yet.
    QVERIFY(WaitClosedWithoutEvents(dev));
    QVERIFY(ReadProcess != nullptr);
    devbed::Unplug(dev);
    f.CheckDevice();  // the removal's notice
    QTRY_VERIFY_WITH_TIMEOUT(ReadProcess == nullptr, 5000);
    QCOMPARE(f.lblStatus->text(), QStringLiteral("Устройство отключено"));
    QVERIFY(!f.btnStartPoll->isEnabled());
  }

  void aReplugWhileTheEndedRunHoldsTheDeviceIsFoundWhenItHasEnded() {
    const int dev = devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    TMainForm& f = Show("[COMMON]\nAutoFind=1\n");
    QTRY_COMPARE_WITH_TIMEOUT(f.lblStatus->text(), QStringLiteral("Устройство подключено"), 5000);
    f.btnStartPoll->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.FLink.FDeviceHandle.load() != nullptr, 5000);
    devbed::Unplug(dev);
    f.CheckDevice();  // the removal: the run is told to stop
    QCOMPARE(f.lblStatus->text(), QStringLiteral("Устройство отключено"));
    devbed::Plug(dev);
    f.CheckDevice();  // the replug, while the ended run still holds the device
    QVERIFY(ReadProcess != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(ReadProcess == nullptr, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(f.lblStatus->text(), QStringLiteral("Устройство подключено"), 5000);
    QCOMPARE(f.SerNum->text(), QStringLiteral("ZD000123"));
  }

  // Ctrl+F, F3, Shift+F3 and Esc as typed: the bar takes the bottom of the log's place
  // and gives it back.
  void theFindBarOpensUnderTheLogAndFindsAsTyped() {
    TMainForm& f = Show();
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    for (int i = 0; i < 40; ++i)
      f.reLog->AddLine(QStringLiteral("%1 [%2] line").arg(i).arg(i % 4 == 0 ? "UDP" : "TCP"));
    f.reLog->Flush();
    const QRect design = f.reLog->geometry();
    f.reLog->setFocus();

    Type(&f, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(f.FindBar->isVisible());
    QCOMPARE(QApplication::focusWidget(), f.FindBar->Field());
    QCOMPARE(f.reLog->geometry().top(), design.top());
    QVERIFY(f.reLog->geometry().bottom() < f.FindBar->geometry().top());
    QCOMPARE(f.FindBar->geometry().bottom(), design.bottom());
    QTest::keyClicks(f.FindBar->Field(), QStringLiteral("udp"));
    QTRY_COMPARE(f.FindBar->Count()->text(), QStringLiteral("Совпадений: 10"));

    f.reLog->ScrollToRow(0);
    Type(&f, Qt::Key_F3);
    QCOMPARE(RowLine(f.reLog, f.reLog->CurrentRow()), QStringLiteral("0 [UDP] line"));
    Type(&f, Qt::Key_F3);
    QCOMPARE(RowLine(f.reLog, f.reLog->CurrentRow()), QStringLiteral("4 [UDP] line"));
    Type(&f, Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(RowLine(f.reLog, f.reLog->CurrentRow()), QStringLiteral("0 [UDP] line"));
    Type(&f, Qt::Key_F3, Qt::ShiftModifier);  // wraps to the last
    QCOMPARE(RowLine(f.reLog, f.reLog->CurrentRow()), QStringLiteral("36 [UDP] line"));

    f.FindBar->Field()->setFocus();
    Type(&f, Qt::Key_Escape);
    QVERIFY(!f.FindBar->isVisible());
    QCOMPARE(f.reLog->geometry(), design);
    // The window keeps the bar's place across a resize while it is open.
    Type(&f, Qt::Key_F, Qt::ControlModifier);
    f.resize(f.width() + 40, f.height() + 30);
    QTRY_COMPARE(f.FindBar->geometry().bottom(), f.btnClear->geometry().top() - 7);
    QCOMPARE(f.FindBar->width(), f.reLog->width());
  }

  // The view is filtered; the capture file and the export still get every line.
  void theFilterLeavesTheCaptureAndTheExportWhole() {
    const int dev = devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    zsim_set_output(dev, 0);
    const QString capture = Path("capture.txt");
    TMainForm& f = Show("[COMMON]\nAutoFind=1\nAutoWrite=1\nLastFile=" + capture.toUtf8() + "\n");
    QTRY_COMPARE_WITH_TIMEOUT(f.lblStatus->text(), QStringLiteral("Устройство подключено"), 5000);
    f.btnStartPoll->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.reLog->Lines().contains(QStringLiteral(
                                 "Установка источников сообщений завершена успешно")),
                             5000);
    // Ctrl+Shift+F from the log puts the cursor in the field.
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    f.reLog->setFocus();
    Type(&f, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), f.edFilter);
    QTest::keyClicks(f.edFilter, QStringLiteral("keep"));
    f.edFilter->ApplyNow();
    zsim_inject(dev, "keep 1\r\ndrop 2\r\nkeep 3\r\n", 24);
    QTRY_VERIFY_WITH_TIMEOUT(f.reLog->Lines().contains(QStringLiteral("keep 3")), 5000);
    QCOMPARE(ShownLines(f.reLog), QStringList({"keep 1", "keep 3"}));
    QTRY_VERIFY_WITH_TIMEOUT(ReadFile(capture).contains("keep 3"), 5000);
    QVERIFY(ReadFile(capture).contains(" drop 2\r\n"));

    FDialogs->NextSaveName = Path("export.rtf");
    f.btnSaveToFileClick();
    // Every line the view holds, the session's events left out, as the export has them.
    QTRY_VERIFY(ReadFile(Path("export.rtf")).contains("drop 2"));
    // The lines the view held when it was asked for, which may be fewer than it holds now;
    // the file is the capture file from then on, and records follow the document.
    QByteArray exported = ReadFile(Path("export.rtf"));
    exported.truncate(exported.indexOf("\\par\r\n}\r\n") + 9);
    QCOMPARE(exported, QByteArray::fromStdString(logexport::RtfDocument(
                           f.reLog->Lines().mid(0, static_cast<int>(exported.count("\\par\r\n"))))));

    Type(&f, Qt::Key_Escape);  // in the field: clears it
    QVERIFY(f.edFilter->text().isEmpty());
    QTRY_VERIFY(!f.reLog->FilterActive());
    QVERIFY(ShownLines(f.reLog).contains(QStringLiteral("drop 2")));
    QCOMPARE(ShownLines(f.reLog), f.reLog->Lines());
  }

  // The capture line names the file (its full path in the tooltip) and counts what reached
  // it: moving while only the file takes the lines, the file's own figures once stopped.
  void theCaptureLineShowsTheFileAndWhatWasWrittenToIt() {
    devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    zsim_set_stream(20, 0, 1);  // a session of seconds stays under 10000 bytes
    const QString capture = Path("capture.txt");
    TMainForm& f =
        Show("[COMMON]\nAutoFind=1\nAutoWrite=1\nFileOnly=1\nLastFile=" + capture.toUtf8() + "\n");
    QVERIFY(f.cbWriteOnlyFile->isChecked());
    QVERIFY(f.lblCapture->isVisible());
    const QString head = QStringLiteral("Файл записи: capture.txt — ");
    QCOMPARE(f.lblCapture->text(), head + QStringLiteral("записано строк: 0, 0 Б"));
    QCOMPARE(f.lblCapture->toolTip(), QDir::toNativeSeparators(capture));
    // Beside the log, not over it.
    QVERIFY(f.reLog->geometry().bottom() < f.lblCapture->geometry().top());
    QVERIFY(f.lblCapture->geometry().bottom() < f.btnClear->geometry().top());

    // A long name gives way in its middle; the figures stay whole.
    f.SaveDialog.FileName = Path(
        "a-capture-file-with-a-name-far-too-long-for-the-line-beside-it-"
        "written-on-the-night-of-the-fourteenth.txt");
    f.lblCapture->Refresh();
    QVERIFY(f.lblCapture->text().contains(QStringLiteral("…")));
    QVERIFY(f.lblCapture->text().endsWith(QStringLiteral(".txt — записано строк: 0, 0 Б")));
    QVERIFY(f.lblCapture->fontMetrics().horizontalAdvance(f.lblCapture->text()) <=
            f.lblCapture->width());
    f.SaveDialog.FileName = capture;

    QTRY_COMPARE_WITH_TIMEOUT(f.lblStatus->text(), QStringLiteral("Устройство подключено"), 5000);
    f.btnStartPoll->click();
    const QRegularExpression counted(QStringLiteral("записано строк: (\\d+), .*, \\d+ строк/с$"));
    const auto written = [&] {
      const QRegularExpressionMatch m = counted.match(f.lblCapture->text());
      return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(written() > 0, 5000);
    const int first = written();
    QTRY_VERIFY_WITH_TIMEOUT(written() > first, 5000);
    f.btnStartPoll->click();
    QTRY_VERIFY_WITH_TIMEOUT(ReadProcess == nullptr, 5000);
    // Only the file took the stream's lines.
    for (const QString& line : ShownLines(f.reLog))
      QVERIFY2(!QRegularExpression(QStringLiteral("^\\d{8} \\[")).match(line).hasMatch(),
               qPrintable(line));

    // Stopped: the file's own figures, exact (a size under 10000 bytes is said in bytes).
    const QByteArray file = ReadFile(capture);
    QVERIFY(file.size() > 0 && file.size() < 10000);
    const QString expected =
        head + TCaptureLabel::FiguresText(static_cast<std::uint64_t>(file.count('\n')),
                                          static_cast<std::uint64_t>(file.size()), -1);
    QTRY_COMPARE(f.lblCapture->text(), expected);
    QVERIFY(expected.endsWith(QStringLiteral(" %1 Б").arg(file.size())));

    // Automatic saving off: the line goes and the log has its place back.
    const int logBottom = f.reLog->geometry().bottom();
    f.cbAutoWriteFile->setChecked(false);
    QVERIFY(!f.lblCapture->isVisible());
    QVERIFY(f.reLog->geometry().bottom() > logBottom);
  }

  // The live view's rows are copied as the viewer's are: Ctrl+A, Ctrl+C, with their times.
  void theLiveViewCopiesItsRowsWithTheirTimes() {
    TMainForm& f = Show();
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    f.reLog->AddLine(QStringLiteral("first"));
    f.reLog->AddLine(QStringLiteral("second"));
    f.reLog->Flush();
    f.reLog->setFocus();
    QApplication::clipboard()->clear();
    Type(&f, Qt::Key_A, Qt::ControlModifier);
    Type(&f, Qt::Key_C, Qt::ControlModifier);
    const QStringList copied = QApplication::clipboard()->text().split(QLatin1Char('\n'));
    QCOMPARE(copied.size(), 2);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3} first$"))
                 .match(copied[0]).hasMatch(),
             qPrintable(copied[0]));
    QVERIFY(copied[1].endsWith(QStringLiteral(" second")));
  }

  // Following pauses by the wheel, the scroll bar, the button or the menu, and comes
  // back by End, the scroll bar at its end, the button or the menu; the button and the
  // menu item show the state whichever way it changed.
  void pauseAndFollowShowTheSameStateEverywhere() {
    TMainForm& f = Show();
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    const auto fill = [&](int from, int count) {
      for (int i = from; i < from + count; ++i) f.reLog->AddLine(QStringLiteral("line %1").arg(i));
      f.reLog->Flush();
      QCoreApplication::processEvents();
    };
    fill(0, 500);
    QScrollBar* bar = f.reLog->verticalScrollBar();
    QVERIFY(f.reLog->Following());
    QVERIFY(!f.btnPause->isChecked());

    Wheel(f.reLog->viewport(), 3);
    QVERIFY(!f.reLog->Following());
    QVERIFY(f.btnPause->isChecked());
    QVERIFY(f.mPause->isChecked());
    const std::uint64_t top = f.reLog->TopRow();
    fill(500, 100);
    QCOMPARE(f.reLog->TopRow(), top);
    QCOMPARE(f.reLog->RowsSincePause(), std::uint64_t{100});

    f.reLog->setFocus();
    Type(&f, Qt::Key_End);
    QVERIFY(f.reLog->Following());
    QVERIFY(!f.btnPause->isChecked());
    QCOMPARE(bar->value(), bar->maximum());

    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    QVERIFY(!f.reLog->Following());
    QVERIFY(f.btnPause->isChecked());
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QVERIFY(f.reLog->Following());

    QTest::mouseClick(f.btnPause, Qt::LeftButton);
    QVERIFY(!f.reLog->Following());
    fill(600, 10);
    QVERIFY(bar->value() < bar->maximum());
    f.mPause->trigger();
    QVERIFY(f.reLog->Following());
    QVERIFY(!f.btnPause->isChecked());
    fill(610, 10);
    QCOMPARE(bar->value(), bar->maximum());
  }

  void theResumeOptionIsKeptInTheSettings() {
    TMainForm& f = Show("[COMMON]\nResumeAfterReplug=1\n");
    QVERIFY(f.mResume->isChecked());
    f.mResume->trigger();
    FForm.reset();
    QVERIFY(ReadFile(Path("Zelkora.ini")).contains("ResumeAfterReplug=0"));
    QVERIFY(!Show().mResume->isChecked());
  }
};

int main(int argc, char** argv) {
#ifdef ZEPHYRION_TTY_BACKEND
  EnterUmockdevBed(argv);
  // QTest::qExec sets this too: once it is there, that set only replaces its value and
  // never moves the environment's array from under the bed's threads.
  qputenv("QT_QTESTLIB_RUNNING", "1");
  devbed::Bed();  // before any thread: it sets the environment
#endif
  QApplication app(argc, argv);
  app.setAttribute(Qt::AA_Use96Dpi, true);
  MainFormTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}
#include "MainFormTest.moc"
