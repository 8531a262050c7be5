// zephyrion-capture on Windows. The program against the simulated device's DLL beside
// it: records to a file whose name the ANSI code page cannot hold, the same bytes to
// standard output with no line-end translation, and --lines. The console's stop
// requests are played in this process (no other process can send them to it under
// every console): they run the stop exchange on the loop's thread, and a close holds
// the process until the exchange is over.
#include <gtest/gtest.h>
#include <windows.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <thread>

#include "CaptureOptions.h"
#include "CaptureOutput.h"
#include "CaptureRun.h"
#include "StopSignals.h"
#include "StopSignals_win.h"
#include "ZephyrionSim.h"
#include "device/DriverBinding.h"

namespace {

// "DD-MM-YYYY HH:NN:SS " and the simulated device's sequence number and category.
const QRegularExpression kRecord(
    QStringLiteral("^\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d (\\d{8}) \\[[A-Z_]+\\] "));

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The records of a capture file: each whole, stamped, and numbered on by one.
QByteArrayList CheckedRecords(const QByteArray& bytes) {
  QByteArrayList records = bytes.split('\n');
  EXPECT_TRUE(records.last().isEmpty()) << "a record without its end";
  records.removeLast();
  long previous = -1;
  for (QByteArray& record : records) {
    EXPECT_TRUE(record.endsWith('\r')) << record.constData();
    record.chop(1);
    const auto match = kRecord.match(QString::fromLatin1(record));
    EXPECT_TRUE(match.hasMatch()) << record.constData();
    const long seq = match.captured(1).toLong();
    if (previous >= 0) {
      EXPECT_EQ(seq, previous + 1) << record.constData();
    }
    previous = seq;
  }
  return records;
}

QString ProgramDir() {
  return QCoreApplication::applicationDirPath();
}

// The simulated device's DLL this process has loaded: the binding of the same file gives
// the same module, so the suite steers what the capture reads.
std::string LoadedDriver() {
  HMODULE module = ::GetModuleHandleW(L"ftd2xx.dll");
  wchar_t path[MAX_PATH] = {};
  const DWORD n = module ? ::GetModuleFileNameW(module, path, MAX_PATH) : 0;
  return QString::fromWCharArray(path, static_cast<int>(n)).toStdString();
}

struct TOutputCase {
  const char* Name;
  bool Raw;
};

TEST(CaptureCliWinTest, aCyrillicFileGetsTheRecordsAndStandardOutputTheSameBytes) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const TOutputCase cases[] = {{"records", false}, {"raw", true}};
  constexpr int kLines = 30;
  for (const TOutputCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString file = dir.filePath(QStringLiteral("журнал ёж %1.txt").arg(c.Name));
    QStringList args{QStringLiteral("-o"), file, QStringLiteral("--stdout"),
                     QStringLiteral("--lines"), QString::number(kLines)};
    if (c.Raw) args << QStringLiteral("--raw");
    // A copy of the command with the simulated device beside it, as a user places it.
    const QString program = dir.filePath(QStringLiteral("zephyrion-capture.exe"));
    if (!QFile::exists(program)) {
      ASSERT_TRUE(QFile::copy(ProgramDir() + QStringLiteral("/zephyrion-capture.exe"), program));
      ASSERT_TRUE(QFile::copy(QString::fromStdString(LoadedDriver()),
                              dir.filePath(QStringLiteral("ftd2xx.dll"))));
    }
    QProcess capture;
    capture.start(program, args);
    ASSERT_TRUE(capture.waitForFinished(60000));
    const QByteArray err = capture.readAllStandardError();
    ASSERT_EQ(capture.exitStatus(), QProcess::NormalExit) << err.constData();
    EXPECT_EQ(capture.exitCode(), 0) << err.constData();

    ASSERT_TRUE(QFile::exists(file)) << "no file under its own name: " << err.constData();
    const QByteArrayList records = CheckedRecords(ReadAll(file));
    ASSERT_EQ(records.size(), kLines);
    QByteArray expected;
    for (const QByteArray& record : records) {
      // Raw: the line alone and LF; records: stamp, line and CR LF, as in the file
      // (the stamps may differ by the second they were taken in).
      expected += c.Raw ? record.mid(20) + '\n' : record + "\r\n";
    }
    const QByteArray out = capture.readAllStandardOutput();
    if (c.Raw) {
      EXPECT_EQ(out, expected);
    } else {
      ASSERT_EQ(out.size(), expected.size()) << out.constData();
      const QByteArrayList outRecords = CheckedRecords(out);
      ASSERT_EQ(outRecords.size(), kLines);
      for (int i = 0; i < kLines; ++i) EXPECT_EQ(outRecords[i].mid(20), records[i].mid(20));
    }
  }
}

// What the command says of a file names it as Windows does, however it was given.
TEST(CaptureCliWinTest, itsMessagesNameFilesWithBackslashes) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString program = dir.filePath(QStringLiteral("zephyrion-capture.exe"));
  ASSERT_TRUE(QFile::copy(ProgramDir() + QStringLiteral("/zephyrion-capture.exe"), program));
  ASSERT_TRUE(QFile::copy(QString::fromStdString(LoadedDriver()),
                          dir.filePath(QStringLiteral("ftd2xx.dll"))));
  // Qt's form, as a script may well give it.
  const QString folder = dir.filePath(QStringLiteral("нет такой папки"));
  const QString output = folder + QStringLiteral("/capture.txt");
  const QString settings = folder + QStringLiteral("/Zelkora.ini");
  struct TCase {
    QStringList Args;
    int Exit;
    QString Said;
  } cases[] = {
      {{QStringLiteral("-o"), output},
       6,
       QStringLiteral("cannot open %1: folder %2: ")
           .arg(QDir::toNativeSeparators(output), QDir::toNativeSeparators(folder))},
      {{QStringLiteral("--settings"), settings},
       2,
       QStringLiteral("settings file '%1' does not exist").arg(QDir::toNativeSeparators(settings))},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    QProcess capture;
    capture.start(program, c.Args);
    ASSERT_TRUE(capture.waitForFinished(60000));
    const QString err = QString::fromUtf8(capture.readAllStandardError());
    EXPECT_EQ(capture.exitCode(), c.Exit) << err.toStdString();
    EXPECT_TRUE(err.contains(c.Said)) << err.toStdString();
    EXPECT_FALSE(err.contains(QLatin1Char('/'))) << err.toStdString();
  }
}

// One capture in this process, into a file, until a stop request ends its loop.
class InProcessStop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler and its state are the process's: one stop per process (ctest runs
    // each case in a process of its own).
    static bool used = false;
    if (used) GTEST_SKIP() << "run each stop case in a process of its own";
    used = true;
    ASSERT_TRUE(Dir.isValid());
    const std::string driver = LoadedDriver();
    Driver = LoadDriver(driver.substr(0, driver.find_last_of("\\/")));
    ASSERT_TRUE(Driver) << "no " << kDriverFileName << " loaded";
    Options.Output = Dir.filePath(QStringLiteral("stop.txt")).toStdString();
  }

  // Runs the capture until its loop ends; `request` is called once records flow.
  int Run(const std::function<void()>& request) {
    TCaptureOutput output(Options.Output, false, false);
    TCaptureRun run(Options, Driver->Api, output);
    QObject::connect(
        &run, &TCaptureRun::Finished, qApp, [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);
    const Qt::HANDLE loop = QThread::currentThreadId();
    OnStopSignal([&run, loop, this] {
      StopOnLoopThread = QThread::currentThreadId() == loop;
      ++Stops;
      run.Stop(kExitStopped);
    });
    if (!run.Start()) return -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (ReadAll(QString::fromStdString(Options.Output)).count("\r\n") < 5) return;
      poll.stop();
      request();
    });
    poll.start(20);
    QTimer::singleShot(30000, [] { QCoreApplication::exit(99); });
    const int loopEnd = QCoreApplication::exec();
    return loopEnd == 0 ? run.Result() : -1;
  }

  // The device's commands end with the stop exchange's command.
  void ExpectStopped() {
    char commands[8192] = {};
    zsim_commands_seen(0, commands, sizeof commands);
    const QByteArray seen(commands);
    EXPECT_TRUE(seen.contains("DEV_START_DEBUG")) << commands;
    EXPECT_TRUE(seen.endsWith("DEV_STOP_DEBUG")) << commands;
    const QByteArray file = ReadAll(QString::fromStdString(Options.Output));
    EXPECT_GE(CheckedRecords(file).size(), 5);
    EXPECT_TRUE(StopOnLoopThread);
    EXPECT_EQ(Stops, 1);
  }

  QTemporaryDir Dir;
  std::unique_ptr<TDriverModule> Driver;
  TCaptureOptions Options;
  bool StopOnLoopThread = false;
  int Stops = 0;
};

TEST_F(InProcessStop, ctrlCRunsTheStopExchangeOnTheLoopsThread) {
  bool generated = false;
  const int code = Run([&generated] {
    // Through the console, so that the handler's installation is tested too: a console
    // of our own, since the event reaches every process on it. Where no console can be
    // had, the handler is called as the console would call it.
    ::FreeConsole();
    generated = ::AllocConsole() && ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    if (!generated) std::thread([] { OnConsoleControl(CTRL_C_EVENT); }).detach();
  });
  std::printf("Ctrl+C %s\n", generated ? "sent through the console"
                                       : "given to the handler directly (no console)");
  EXPECT_EQ(code, 0);
  ExpectStopped();
  // A second one is left to the system's handler, which ends the program.
  EXPECT_EQ(OnConsoleControl(CTRL_BREAK_EVENT), FALSE);
}

TEST_F(InProcessStop, aConsoleCloseHoldsTheProcessUntilTheStopExchangeIsOver) {
  std::atomic<int> returned{-1};
  std::thread console;
  const int code = Run([&] {
    console = std::thread([&returned] { returned = OnConsoleControl(CTRL_CLOSE_EVENT); });
  });
  EXPECT_EQ(code, 0);
  ExpectStopped();
  // The loop has ended; the capture's outputs are whole only once the program says so.
  QThread::msleep(300);
  EXPECT_EQ(returned.load(), -1) << "the close returned before the capture had ended";
  StopFinished();
  console.join();
  EXPECT_EQ(returned.load(), TRUE);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else, as the program does.
  CatchStopSignals();
  qputenv("ZEPHYRION_SIM_NO_CONTROL", "1");
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
