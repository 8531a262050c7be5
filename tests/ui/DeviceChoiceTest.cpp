// Several Zephyrion devices attached: the device the window takes, the chooser behind
// "Поиск" and "Настройки" → "Выбор устройства...", the preference kept in the settings file
// and the status line that names the device in use. Built a second time with the tty driver
// beside the program (support/DeviceBed.h), where every plug also brings device notices.
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include "../support/DeviceBed.h"
#ifdef ZEPHYRION_TTY_BACKEND
#include "../support/UmockdevBed.h"
#endif
#include "../support/UiFixture.h"
#include "../support/VirtualClock.h"
#include "platform/DeviceNotifier.h"
#include "ui/DeviceChooser.h"
#include "ui/Globals.h"
#include "ui/MainForm.h"
#include "ui/SourcesForm.h"

namespace {

const QString kConnected = QStringLiteral("Устройство подключено");
const QString kDisconnected = QStringLiteral("Устройство отключено");

QString ConnectedOneOf(const char* serial, int count) {
  return QStringLiteral("Устройство подключено: %1 (одно из %2)")
      .arg(QLatin1String(serial))
      .arg(count);
}

// What the chooser offers, a row a line: serial, description, state; the current row
// marked with '>'.
QStringList Offered(const TDeviceChooser& chooser) {
  QStringList rows;
  const QTreeWidget* list = chooser.List();
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = list->topLevelItem(i);
    rows << (item == list->currentItem() ? QStringLiteral(">") : QStringLiteral(" ")) +
                QStringList{item->text(0), item->text(1), item->text(2)}.join(QLatin1Char('|'));
  }
  return rows;
}

// Answers the chooser without a window: notes what it offered, makes the row of `pick`
// current (none: the row it offered) and accepts, or cancels when `accept` is false.
class TChooserAnswer {
 public:
  TChooserAnswer() {
    TDeviceChooser::SetExecuteHook([this](TDeviceChooser& chooser) {
      ++Shown;
      Rows = Offered(chooser);
      for (int i = 0; i < chooser.List()->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = chooser.List()->topLevelItem(i);
        if (item->text(0) == Pick) chooser.List()->setCurrentItem(item);
      }
      return Accept;
    });
  }
  ~TChooserAnswer() { TDeviceChooser::SetExecuteHook(nullptr); }
  TChooserAnswer(const TChooserAnswer&) = delete;
  TChooserAnswer& operator=(const TChooserAnswer&) = delete;

  int Shown = 0;
  QStringList Rows;
  QString Pick;
  bool Accept = true;
};

}  // namespace

class DeviceChoiceTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> FDir;
  std::unique_ptr<TDialogRecorder> FDialogs;
  std::unique_ptr<TMainForm> FForm;
  std::unique_ptr<TSourcesForm> FSources;
  int FBridge = -1;
  int FFirst = -1;
  int FSecond = -1;

  QString IniPath() const { return FDir->filePath(QStringLiteral("Zelkora.ini")); }

  TMainForm& Show(const QByteArray& settings) {
    WriteFile(IniPath(), settings);
    return ShowAgain();
  }
  // A new window on the settings file as the last one left it.
  TMainForm& ShowAgain() {
    FForm = std::make_unique<TMainForm>();
    MainForm = FForm.get();
    FForm->ProgramPath = ProgramFolder(*FDir);
    FForm->show();
    return *FForm;
  }
  // Closes the window; its settings are written.
  void CloseWindow() {
    FForm->close();
    FForm.reset();
    MainForm = nullptr;
  }
  // Another FTDI bridge first in the list, then two of ours.
  void AttachThree() {
    FBridge = devbed::Add("FT232R USB UART", "A50285BI");
    FFirst = devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    FSecond = devbed::Add("Zephyrion WiFi Debug B", "ZD000200");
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
    if (FForm) CloseWindow();
    FSources.reset();
    SourcesForm = nullptr;
    FDialogs.reset();
    QCOMPARE(zsim_misuse_count(), 0);
  }

  void theChoiceIsRememberedAndTakenAtTheNextStart() {
    TVirtualClock clock;
    AttachThree();
    TMainForm& f = Show("[COMMON]\nAutoFind=1\nMine=kept\n");
    // The first of ours, as ever, and the status line says there is another.
    QTRY_COMPARE(f.lblStatus->text(), ConnectedOneOf("ZD000123", 2));
    QCOMPARE(f.SerNum->text(), QStringLiteral("ZD000123"));

    TChooserAnswer answer;
    answer.Pick = QStringLiteral("ZD000200");
    QVERIFY(f.mDevice->isEnabled());
    f.mDevice->trigger();
    QCOMPARE(answer.Shown, 1);
    // Only ours, the bridge never; the one in use marked and offered.
    QCOMPARE(answer.Rows,
             (QStringList{QStringLiteral(">ZD000123|Zephyrion WiFi Debug|используется"),
                          QStringLiteral(" ZD000200|Zephyrion WiFi Debug B|")}));
    QCOMPARE(f.SerNum->text(), QStringLiteral("ZD000200"));
    QCOMPARE(f.FVersion->text(), QStringLiteral("ZWF-2.15rc1"));
    QCOMPARE(f.lblStatus->text(), ConnectedOneOf("ZD000200", 2));
    QVERIFY(f.btnStartPoll->isEnabled());
    QCOMPARE(devbed::Status(FBridge).opens, 0u);
    CloseWindow();

    const QByteArray saved = ReadFile(IniPath());
    QVERIFY2(saved.contains("\nPreferredDevice=ZD000200\n"), saved.constData());
    QVERIFY(saved.contains("\nMine=kept\n"));
    const std::uint32_t firstOpens = devbed::Status(FFirst).opens;
    TMainForm& again = ShowAgain();
    QTRY_COMPARE(again.lblStatus->text(), ConnectedOneOf("ZD000200", 2));
    QCOMPARE(again.SerNum->text(), QStringLiteral("ZD000200"));
    // Found straight away: the first was never opened on the way.
    QCOMPARE(devbed::Status(FFirst).opens, firstOpens);
    QCOMPARE(devbed::Status(FBridge).opens, 0u);
  }

  void withThePreferredDeviceUnpluggedTheFirstIsTakenAndThePreferenceKept() {
    TVirtualClock clock;
    AttachThree();
    devbed::Unplug(FSecond);
    TMainForm& f = Show("[COMMON]\nAutoFind=1\nPreferredDevice=ZD000200\n");
    // One of ours attached: the status line's own text.
    QTRY_COMPARE(f.lblStatus->text(), kConnected);
    QCOMPARE(f.SerNum->text(), QStringLiteral("ZD000123"));

    // Plugged in while the first is idle: the notice takes it over.
    devbed::Plug(FSecond);
    f.CheckDevice();
    QTRY_COMPARE(f.SerNum->text(), QStringLiteral("ZD000200"));
    QTRY_COMPARE(f.lblStatus->text(), ConnectedOneOf("ZD000200", 2));
    QCOMPARE(f.FVersion->text(), QStringLiteral("ZWF-2.15rc1"));
    QVERIFY(!devbed::Status(FFirst).open);

    // Gone again: lost, and the next look takes the first.
    devbed::Unplug(FSecond);
    f.CheckDevice();
    f.CheckDevice();
    QTRY_COMPARE(f.lblStatus->text(), kConnected);
    QCOMPARE(f.SerNum->text(), QStringLiteral("ZD000123"));
    CloseWindow();
    QVERIFY(ReadFile(IniPath()).contains("\nPreferredDevice=ZD000200\n"));
  }

  void aSecondDevicePluggedBesideTheOneInUseIsCountedWithoutTakingIt_data() {
    QTest::addColumn<bool>("before");
    // Listed after the one in use, or before it, which moves that one down the list.
    QTest::newRow("listed after") << false;
    QTest::newRow("listed before") << true;
  }
  void aSecondDevicePluggedBesideTheOneInUseIsCountedWithoutTakingIt() {
    QFETCH(bool, before);
    TVirtualClock clock;
    AttachThree();
    const int plugged = before ? FFirst : FSecond;
    const int inUse = before ? FSecond : FFirst;
    const char* serial = before ? "ZD000200" : "ZD000123";
    devbed::Unplug(plugged);
    TMainForm& f = Show("[COMMON]\nAutoFind=1\n");
    QTRY_COMPARE(f.lblStatus->text(), kConnected);
    QCOMPARE(f.SerNum->text(), QLatin1String(serial));
    devbed::Plug(plugged);
    f.CheckDevice();
    QTRY_COMPARE(f.lblStatus->text(), ConnectedOneOf(serial, 2));
    QCOMPARE(devbed::Status(plugged).opens, 0u);
    QVERIFY(f.btnStartPoll->isEnabled());
    devbed::Unplug(plugged);
    f.CheckDevice();
    QTRY_COMPARE(f.lblStatus->text(), kConnected);
    QCOMPARE(f.SerNum->text(), QLatin1String(serial));
    QVERIFY(!devbed::Status(inUse).open);
  }

  void searchAmongSeveralOffersThemWithThePreferredOneCurrent() {
    TVirtualClock clock;
    AttachThree();
    TMainForm& f = Show("[COMMON]\nAutoFind=0\nPreferredDevice=ZD000200\n");
    QTRY_VERIFY(!f.initTimer->isActive());
    QCOMPARE(f.lblStatus->text(), kDisconnected);

    TChooserAnswer answer;
    answer.Accept = false;
    f.btnFindDev->click();
    QCOMPARE(answer.Shown, 1);
    QCOMPARE(answer.Rows, (QStringList{QStringLiteral(" ZD000123|Zephyrion WiFi Debug|"),
                                       QStringLiteral(">ZD000200|Zephyrion WiFi Debug B|")}));
    // Cancelled: nothing searched, nothing opened.
    QCOMPARE(f.lblStatus->text(), kDisconnected);
    QCOMPARE(devbed::Status(FFirst).opens, 0u);
    QCOMPARE(devbed::Status(FSecond).opens, 0u);

    answer.Accept = true;
    answer.Pick = QStringLiteral("ZD000123");
    f.btnFindDev->click();
    QCOMPARE(answer.Shown, 2);
    QCOMPARE(f.lblStatus->text(), ConnectedOneOf("ZD000123", 2));
    QCOMPARE(devbed::Status(FSecond).opens, 0u);
    CloseWindow();
    QVERIFY(ReadFile(IniPath()).contains("\nPreferredDevice=ZD000123\n"));

    // With one of ours attached the search asks nothing and says what it always said.
    devbed::Unplug(FFirst);
    TMainForm& alone = ShowAgain();
    QTRY_VERIFY(!alone.initTimer->isActive());
    alone.btnFindDev->click();
    QCOMPARE(answer.Shown, 2);
    QCOMPARE(alone.lblStatus->text(), kConnected);
    QCOMPARE(alone.SerNum->text(), QStringLiteral("ZD000200"));
  }

  void aRunningSessionKeepsItsDevice() {
    AttachThree();
    TMainForm& f = Show("[COMMON]\nAutoFind=1\n");
    QTRY_COMPARE_WITH_TIMEOUT(f.lblStatus->text(), ConnectedOneOf("ZD000123", 2), 5000);
    TChooserAnswer answer;
    answer.Pick = QStringLiteral("ZD000200");
    f.btnStartPoll->click();
    QVERIFY(ReadProcess != nullptr);
    QVERIFY(!f.mDevice->isEnabled());
    f.mDeviceClick();  // as a key or an old menu might still ask
    QCOMPARE(answer.Shown, 0);
    QTRY_VERIFY_WITH_TIMEOUT(devbed::Status(FFirst).open, 5000);
    f.btnStartPoll->click();
    QTRY_VERIFY_WITH_TIMEOUT(ReadProcess == nullptr, 5000);
    QVERIFY(f.mDevice->isEnabled());
    QCOMPARE(devbed::Status(FSecond).opens, 0u);
    f.mDevice->trigger();
    QCOMPARE(answer.Shown, 1);
    QCOMPARE(f.SerNum->text(), QStringLiteral("ZD000200"));
  }

  // The dialog itself, run modally as the user meets it: it follows the devices plugged
  // while it is open, keeps the row the user is on, and Enter takes the row it is on.
  void theOpenListFollowsAPlugAndEnterTakesTheRow() {
    TVirtualClock clock;
    AttachThree();
    devbed::Unplug(FSecond);
    TMainForm& f = Show("[COMMON]\nAutoFind=1\n");
    QTRY_COMPARE(f.lblStatus->text(), kConnected);
    auto* notifier = f.findChild<platform::TDeviceNotifier*>();
    QVERIFY(notifier != nullptr);
    QStringList seen;
    QTimer::singleShot(0, [&] {
      TDeviceChooser* chooser = nullptr;
      QTRY_VERIFY((chooser = qobject_cast<TDeviceChooser*>(QApplication::activeModalWidget())) !=
                  nullptr);
      seen << Offered(*chooser).join(QLatin1Char(';'));
      devbed::Plug(FSecond);
      Q_EMIT notifier->deviceChanged();
      seen << Offered(*chooser).join(QLatin1Char(';'));
      // Down to the second row and Enter, as the keyboard takes a row.
      chooser->List()->setFocus();
      QTest::keyClick(chooser->List(), Qt::Key_Down);
      QTest::keyClick(chooser->List(), Qt::Key_Return);
    });
    f.mDevice->trigger();
    QCOMPARE(seen, (QStringList{QStringLiteral(">ZD000123|Zephyrion WiFi Debug|используется"),
                                QStringLiteral(">ZD000123|Zephyrion WiFi Debug|используется; "
                                               "ZD000200|Zephyrion WiFi Debug B|")}));
    QCOMPARE(f.SerNum->text(), QStringLiteral("ZD000200"));
    QCOMPARE(f.lblStatus->text(), ConnectedOneOf("ZD000200", 2));
  }

  void withNoDeviceTheChooserSaysSoAndTakesNothing() {
    TVirtualClock clock;
    devbed::Add("FT232R USB UART", "A50285BI");
    TMainForm& f = Show("[COMMON]\nAutoFind=1\n");
    QTRY_VERIFY(!f.initTimer->isActive());
    QString note;
    bool okEnabled = true;
    TDeviceChooser::SetExecuteHook([&](TDeviceChooser& chooser) {
      note = chooser.Note()->text();
      okEnabled = chooser.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled();
      return true;
    });
    f.mDevice->trigger();
    TDeviceChooser::SetExecuteHook(nullptr);
    QCOMPARE(note, QStringLiteral("Не найдено ни одного устройства Zephyrion."));
    QVERIFY(!okEnabled);
    QCOMPARE(f.lblStatus->text(), kDisconnected);
    CloseWindow();
    QVERIFY(!ReadFile(IniPath()).contains("PreferredDevice"));
  }
};

int main(int argc, char** argv) {
#ifdef ZEPHYRION_TTY_BACKEND
  EnterUmockdevBed(argv);
  qputenv("QT_QTESTLIB_RUNNING", "1");
  devbed::Bed();  // before any thread: it sets the environment
#endif
  QApplication app(argc, argv);
  app.setAttribute(Qt::AA_Use96Dpi, true);
  DeviceChoiceTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "DeviceChoiceTest.moc"
