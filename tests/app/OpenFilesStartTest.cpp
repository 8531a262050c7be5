// Capture files on the command line, on an X server of the suite's own: a first start
// shows the main window and a viewer per file; a later start hands its files to the copy
// that runs and ends at once without a window; with nobody of ours listening (a sibling
// tool holds the single-instance name) it opens them itself, in viewers alone.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

#include "platform/HandOver.h"
#include "platform/NamedMutex.h"

using platform::THandOverListener;

namespace {

constexpr const char* kChannel = "zephyrion-debugger-open";
const QString kMainCaption = QStringLiteral("Zephyrion USB debugger");

QString Run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(5000)) return {};
  return QString::fromUtf8(p.readAllStandardOutput());
}

// The captions of the windows a process shows on the X server.
QStringList Captions(const QProcess& process) {
  QStringList captions;
  const QString ids =
      Run(QStringLiteral("xdotool"),
          {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
           QString::number(process.processId()), QStringLiteral("--name"), QStringLiteral(".")});
  for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    captions << Run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id}).trimmed();
  captions.sort();
  return captions;
}

bool IsViewerOf(const QString& caption, const QString& fileName) {
  return caption.startsWith(fileName + QStringLiteral(" (")) &&
         caption.endsWith(QStringLiteral("Просмотр записи"));
}

bool HasViewerOf(const QStringList& captions, const QString& fileName) {
  return std::any_of(captions.begin(), captions.end(),
                     [&](const QString& caption) { return IsViewerOf(caption, fileName); });
}

void End(QProcess& process) {
  process.terminate();
  if (!process.waitForFinished(10000)) process.kill();
  process.waitForFinished(5000);
}

}  // namespace

class OpenFilesStartTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> FDir;
  QString FProgram;

  QString Path(const QString& name) const { return FDir->filePath(name); }

  QString Capture(const QString& name) {
    const QString path = Path(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write("17-12-2026 10:00:01 line\r\n");
    return path;
  }

  // Whether some process holds the single-instance name right now.
  static bool NameHeld() {
    auto probe = platform::TNamedMutex::Create("RadiodeskBaseMutex");
    if (!probe) return false;
    if (probe->Wait(0) == platform::TWaitResult::WaitTimeout) return true;
    probe->Release();
    return false;
  }

  void Start(QProcess& process, const QStringList& args) {
    process.setWorkingDirectory(FDir->path());
    process.start(FProgram, args);
    QVERIFY(process.waitForStarted(5000));
  }

 private Q_SLOTS:
  // A copy of the program in a folder of its own, beside the simulated driver (without
  // devices), so that its settings land there and it starts as on a desk.
  void init() {
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    FProgram = FDir->filePath(QStringLiteral("zephyrion-debugger"));
    QVERIFY(QFile::copy(QStringLiteral(PROGRAM_FILE), FProgram));
    QVERIFY(QFile::link(QStringLiteral(ZEPHYRION_SIM_LIBRARY),
                        FDir->filePath(QStringLiteral("libftd2xx.so"))));
  }
  void cleanup() { FDir.reset(); }

  void aLaterStartHandsItsFilesOverAndEnds() {
    // This suite stands in for the running copy: the name held, the channel served.
    auto held = platform::TNamedMutex::Create("RadiodeskBaseMutex");
    QVERIFY(held != nullptr);
    QCOMPARE(held->Wait(0), platform::TWaitResult::WaitObject0);
    auto listener = THandOverListener::Listen(kChannel);
    QVERIFY(listener != nullptr);
    QSignalSpy arrived(listener.get(), &THandOverListener::filesArrived);

    // Relative names are the later start's own: made absolute against its folder. The
    // files need not exist; the viewer tells about those that do not.
    QProcess later;
    Start(later, {QStringLiteral("Записи/первая запись.log"), Path(QStringLiteral("b c.txt"))});
    QVERIFY(arrived.wait(10000));
    QCOMPARE(arrived.at(0).at(0).toStringList(),
             (QStringList{Path(QStringLiteral("Записи/первая запись.log")),
                          Path(QStringLiteral("b c.txt"))}));
    QTRY_VERIFY_WITH_TIMEOUT(later.state() == QProcess::NotRunning, 10000);
    QCOMPARE(later.exitStatus(), QProcess::NormalExit);
    QCOMPARE(later.exitCode(), 0);
    // It never made its main window: no settings were written.
    QVERIFY(!QFile::exists(Path(QStringLiteral("Zelkora.ini"))));
    held->Release();
  }

  void theRunningCopyShowsTheFilesOfALaterStart() {
    const QString first = Capture(QStringLiteral("первая.log"));
    Capture(QStringLiteral("вторая запись.log"));
    QProcess running;
    Start(running, {first});
    QTRY_COMPARE_WITH_TIMEOUT(Captions(running).size(), 2, 10000);
    QStringList captions = Captions(running);
    QVERIFY2(captions[0].startsWith(kMainCaption), qPrintable(captions.join(" | ")));
    QVERIFY2(HasViewerOf(captions, QStringLiteral("первая.log")), qPrintable(captions[1]));

    QProcess later;
    Start(later, {QStringLiteral("вторая запись.log")});
    QVERIFY(later.waitForFinished(10000));
    QCOMPARE(later.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(Captions(running).size(), 3, 10000);
    captions = Captions(running);
    QVERIFY2(HasViewerOf(captions, QStringLiteral("вторая запись.log")),
             qPrintable(captions.join(" | ")));

    // A later start without files ends as ever, and shows nothing new.
    QProcess plain;
    Start(plain, {});
    QVERIFY(plain.waitForFinished(10000));
    QCOMPARE(plain.exitCode(), 0);
    QTest::qWait(300);
    QCOMPARE(Captions(running).size(), 3);
    End(running);
    QCOMPARE(running.exitCode(), 0);
  }

  void withNobodyListeningTheFilesOpenInViewersAlone() {
    // A sibling tool holds the name and listens to nothing of ours.
    auto sibling = platform::TNamedMutex::Create("RadiodeskBaseMutex");
    QVERIFY(sibling != nullptr);
    QCOMPARE(sibling->Wait(0), platform::TWaitResult::WaitObject0);
    Capture(QStringLiteral("одна.log"));

    QProcess alone;
    Start(alone, {QStringLiteral("одна.log")});
    QTRY_COMPARE_WITH_TIMEOUT(Captions(alone).size(), 1, 15000);
    QVERIFY2(IsViewerOf(Captions(alone).at(0), QStringLiteral("одна.log")),
             qPrintable(Captions(alone).at(0)));
    QTest::qWait(300);
    QCOMPARE(Captions(alone).size(), 1);  // no main window comes after it
    End(alone);
    QCOMPARE(alone.exitCode(), 0);
    // It never made its main window: no settings were written.
    QVERIFY(!QFile::exists(Path(QStringLiteral("Zelkora.ini"))));
    QVERIFY(NameHeld());
    sibling->Release();
  }
};

QTEST_GUILESS_MAIN(OpenFilesStartTest)
#include "OpenFilesStartTest.moc"
