// The main window on a real X server, with and without a window manager: where
// the stored placement puts the outer frame, what ten unmoved starts leave in the
// settings file, the frame's minimum, placements that do not fit the screen, and
// the captions the other windows get.
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QtTest>

#include "../../sim/ZephyrionSim.h"
#include "../support/UiFixture.h"
#include "ui/Globals.h"
#include "ui/MainForm.h"
#include "ui/SourcesForm.h"

namespace {

bool UnderWindowManager() {
  return qgetenv("ZEPHYRION_WM") != "none" && !qgetenv("ZEPHYRION_WM").isEmpty();
}

QRect Frame(const TMainForm& f) {
  return {f.FormLeft(), f.FormTop(), f.FormWidth(), f.FormHeight()};
}

QString Run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(5000)) return {};
  return QString::fromUtf8(p.readAllStandardOutput());
}

// The outer frame as the X server has it: our window's absolute geometry widened
// by the frame extents that the window manager announced (none without one).
QRect ServerFrame(QWidget& w) {
  const QString id = QString::number(w.winId());
  QMap<QString, int> values;
  for (const QString& line : Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}).split('\n')) {
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon > 0) values[line.left(colon).trimmed()] = line.mid(colon + 1).trimmed().toInt();
  }
  QRect frame(values.value(QStringLiteral("Absolute upper-left X")),
              values.value(QStringLiteral("Absolute upper-left Y")),
              values.value(QStringLiteral("Width")), values.value(QStringLiteral("Height")));
  // _NET_FRAME_EXTENTS = left, right, top, bottom
  const QString extents = Run(QStringLiteral("xprop"), {QStringLiteral("-id"), id,
                                  QStringLiteral("-notype"), QStringLiteral("_NET_FRAME_EXTENTS")});
  const qsizetype equals = extents.indexOf(QLatin1Char('='));
  if (equals > 0) {
    const QStringList e = extents.mid(equals + 1).split(QLatin1Char(','));
    if (e.size() == 4) {
      frame.adjust(-e[0].trimmed().toInt(), -e[2].trimmed().toInt(), e[1].trimmed().toInt(),
                   e[3].trimmed().toInt());
    }
  }
  return frame;
}

QByteArray PlacementLine(const QByteArray& text) {
  for (QByteArray line : text.split('\n')) {
    if (line.startsWith("MainForm=")) return line.trimmed();
  }
  return {};
}

// The caption of a window as the X server holds it (what the window manager shows).
QString ServerCaption(QWidget& w) {
  // _NET_WM_NAME = "caption"
  const QString out = Run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(w.winId()),
                              QStringLiteral("-notype"), QStringLiteral("_NET_WM_NAME")}).trimmed();
  const qsizetype open = out.indexOf(QLatin1Char('"'));
  return open < 0 ? out : out.mid(open + 1).chopped(1);
}

}  // namespace

class WindowPlacementTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> FDir;
  std::unique_ptr<TDialogRecorder> FDialogs;
  std::unique_ptr<TMainForm> FForm;
  std::unique_ptr<TSourcesForm> FSources;

  QString SettingsPath() const { return FDir->filePath(QStringLiteral("Zelkora.ini")); }

  // A start as the user has it: the window shown, framed and settled.
  TMainForm& Start() {
    FForm = std::make_unique<TMainForm>();
    MainForm = FForm.get();
    FForm->ProgramPath = ProgramFolder(*FDir);
    FForm->show();
    [&] { QVERIFY(QTest::qWaitForWindowExposed(FForm.get())); }();
    [&] { QTRY_VERIFY(FForm->PlacementSettled()); }();
    QTest::qWait(100);  // let the window manager answer the last configure
    return *FForm;
  }
  // The end of the run: the window closed and destroyed, the settings written.
  void End() {
    if (!FForm) return;
    FForm->close();
    FForm.reset();
    MainForm = nullptr;
  }

 private Q_SLOTS:
  void initTestCase() {
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
  }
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
    End();
    FSources.reset();
    SourcesForm = nullptr;
    FDialogs.reset();
  }

  void tenUnmovedStartsKeepTheLineAndTheFrameWhereItSays() {
    const QByteArray file = "[COMMON]\r\nMainForm=100,200,640,480\r\nAutoFind=0\r\n";
    WriteFile(SettingsPath(), file);
    for (int start = 1; start <= 10; ++start) {
      TMainForm& f = Start();
      QCOMPARE(Frame(f), QRect(200, 100, 640, 480));
      QCOMPARE(ServerFrame(f), QRect(200, 100, 640, 480));
      if (UnderWindowManager()) QVERIFY(f.frameGeometry() != f.geometry());
      End();
      QCOMPARE(PlacementLine(ReadFile(SettingsPath())), QByteArray("MainForm=100,200,640,480"));
    }
  }

  void aFirstStartOpensAtTheDesignedSizeAndKeepsItsLineAfterwards() {
    TMainForm& f = Start();
    // The designed client is 552 wide; the frame's 560 minimum may ask for more.
    const int frameWidth = f.FormWidth() - f.width();
    QCOMPARE(f.width(), std::max(552, 560 - frameWidth));
    QCOMPARE(QPoint(f.FormLeft(), f.FormTop()), QPoint(0, 0));
    End();
    const QByteArray first = PlacementLine(ReadFile(SettingsPath()));
    QVERIFY(!first.isEmpty());
    for (int start = 0; start < 3; ++start) {
      Start();
      End();
      QCOMPARE(PlacementLine(ReadFile(SettingsPath())), first);
    }
  }

  void theMinimumIsTheFrames() {
    WriteFile(SettingsPath(), "[COMMON]\nMainForm=50,60,300,200\n");
    TMainForm& f = Start();
    QCOMPARE(Frame(f), QRect(60, 50, 560, 400));
    f.resize(100, 100);
    QTRY_COMPARE(QSize(f.FormWidth(), f.FormHeight()), QSize(560, 400));
    QCOMPARE(ServerFrame(f).size(), QSize(560, 400));
  }

  void aPlacementThatDoesNotFitTheScreenIsBroughtOntoIt_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QRect>("expected");  // null: anything on the screen
    QTest::newRow("huge") << QByteArray("0,0,2000000000,2000000000") << QRect();
    QTest::newRow("off to the left and up") << QByteArray("-5000,-5000,640,480") << QRect();
    QTest::newRow("past the right edge") << QByteArray("100,5000,640,480") << QRect();
    QTest::newRow("fits") << QByteArray("100,200,640,480") << QRect(200, 100, 640, 480);
  }
  void aPlacementThatDoesNotFitTheScreenIsBroughtOntoIt() {
    QFETCH(QByteArray, stored);
    QFETCH(QRect, expected);
    WriteFile(SettingsPath(), "[COMMON]\nMainForm=" + stored + "\n");
    TMainForm& f = Start();
    const QRect area = f.screen()->availableGeometry();
    QVERIFY2(area.contains(Frame(f)), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(
        f.FormLeft()).arg(f.FormTop()).arg(f.FormWidth()).arg(f.FormHeight())));
    QVERIFY(f.FormWidth() >= 560 && f.FormHeight() >= 400);
    if (!expected.isNull()) QCOMPARE(Frame(f), expected);
    End();
    const QByteArray line = PlacementLine(ReadFile(SettingsPath()));
    if (expected.isNull()) QVERIFY(line != "MainForm=" + stored);
  }

  void otherWindowsKeepTheirOwnCaptions() {
    TMainForm& f = Start();
    QCOMPARE(ServerCaption(f), QStringLiteral("Zephyrion USB debugger 1.1.0"));
    QString sourcesCaption;
    QTimer::singleShot(0, [&] {
      QTRY_VERIFY(SourcesForm->isVisible());
      QTest::qWait(50);
      sourcesCaption = ServerCaption(*SourcesForm);
      SourcesForm->reject();
    });
    f.mSource->trigger();
    QCOMPARE(sourcesCaption, QStringLiteral("Источники сообщений"));

    // The about box is a real message box here.
    SetMessageBoxHook(nullptr);
    QString aboutCaption;
    QTimer::singleShot(0, [&] {
      QWidget* box = nullptr;
      QTRY_VERIFY((box = QApplication::activeModalWidget()) != nullptr);
      QVERIFY(QTest::qWaitForWindowExposed(box));
      aboutCaption = ServerCaption(*box);
      static_cast<QDialog*>(box)->reject();
    });
    f.N9->trigger();
    QCOMPARE(aboutCaption, QStringLiteral("О программе"));
  }
};

QTEST_MAIN(WindowPlacementTest)
#include "WindowPlacementTest.moc"
