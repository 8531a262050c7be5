// The main window with the simulated device beside the program; built a second time with
// the tty driver beside it and each simulated device behind a pseudo-terminal.
#include <sys/inotify.h>
#include <unistd.h>

#include <QtTest>

#include "../support/DeviceBed.h"
#include "../support/UmockdevBed.h"
#include "../support/UiFixture.h"
#include "../support/VirtualClock.h"
#include "ui/Globals.h"
#include "ui/MainForm.h"
#include "ui/SourcesForm.h"

namespace {

QColor TextColor(QWidget* w) {
  return w->palette().color(QPalette::WindowText);
}

// Counts the opens of one file from the moment it is made.
class TOpenWatch {
 public:
  explicit TOpenWatch(const QString& path) {
    WriteFile(path, "not an image");
    FFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(FFd, QFile::encodeName(path).constData(), IN_OPEN);
  }
  ~TOpenWatch() { ::close(FFd); }
  int Opens() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(FFd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_OPEN) ++FOpens;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return FOpens;
  }

 private:
  int FFd = -1;
  int FOpens = 0;
};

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
    QVERIFY(QFile::link(QString::fromStdString(devbed::DriverLibrary()), Path("libftd2xx.so")));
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
    const QByteArray rtf = ReadFile(Path("export.txt"));
    QVERIFY(rtf.startsWith("{\\rtf1"));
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
    QCOMPARE(FDialogs->Exceptions.size(), std::size_t{1});
    QCOMPARE(f.reLog->Lines(), QStringList{QStringLiteral("line")});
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
    QVERIFY(FDialogs->Boxes[0].Text.contains(Path("capture.txt")));
    QCOMPARE(f.SaveDialog.FileName, Path("capture.txt"));

    // Onto another existing file: asked first; no keeps it and the capture file.
    FDialogs->NextSaveName = Path("other.rtf");
    FDialogs->ConfirmAnswer = false;
    f.btnSaveToFileClick();
    QCOMPARE(FDialogs->Confirms.size(), std::size_t{1});
    QVERIFY(FDialogs->Confirms[0].Text.contains(Path("other.rtf")));
    QCOMPARE(ReadFile(Path("other.rtf")), QByteArray("kept"));
    QCOMPARE(f.SaveDialog.FileName, Path("capture.txt"));
    // Yes replaces it, and it is the capture file from now on.
    FDialogs->ConfirmAnswer = true;
    f.btnSaveToFileClick();
    QVERIFY(ReadFile(Path("other.rtf")).startsWith("{\\rtf1"));
    QCOMPARE(f.SaveDialog.FileName, Path("other.rtf"));
    // A new file needs no question.
    FDialogs->NextSaveName = Path("new.rtf");
    f.btnSaveToFileClick();
    QCOMPARE(FDialogs->Confirms.size(), std::size_t{2});
    QVERIFY(ReadFile(Path("new.rtf")).startsWith("{\\rtf1"));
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
    QCOMPARE(QDir(FDir->path()).entryList(QDir::Files), QStringList{QStringLiteral("libftd2xx.so")});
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
    QCOMPARE(picture.Opens(), 0);
  }

  void logViewShowsMarkupAsItStands() {
    TMainForm& f = Show();
    const QStringList lines = {QStringLiteral("<b>bold?</b> &amp;"),
                               QStringLiteral("{\\rtf1\\ansi \\b x}"),
                               QStringLiteral("\t\tSET OK")};
    for (const QString& l : lines) f.reLog->AddLine(l);
    QCOMPARE(f.reLog->Lines(), lines);
    QCOMPARE(f.reLog->toPlainText(), lines.join(QLatin1Char('\n')));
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
    auto other = platform::TNamedMutex::Create("RadiodeskDevChangeMutex");
    QVERIFY(other);
    QCOMPARE(other->Wait(0), platform::TWaitResult::WaitObject0);
    TMainForm& f = Show("[COMMON]\nAutoFind=1\n");
    QTRY_VERIFY(!f.initTimer->isActive());
    QCOMPARE(f.lblStatus->text(), QStringLiteral("Устройство отключено"));
    other->Release();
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
    QCOMPARE(f.btnStartPoll->text(), QStringLiteral("Подключится"));
    QVERIFY(f.btnStartPoll->isEnabled());
    QVERIFY(f.cbAutoWriteFile->isEnabled());
    QVERIFY(!f.cbWriteOnlyFile->isEnabled());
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
};

int main(int argc, char** argv) {
#ifdef ZEPHYRION_TTY_BACKEND
  EnterUmockdevBed(argv);
  devbed::Bed();  // before any thread: it sets the environment
#endif
  QApplication app(argc, argv);
  app.setAttribute(Qt::AA_Use96Dpi, true);
  MainFormTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}
#include "MainFormTest.moc"
