// One copy at a time: a second copy, or any program holding the same name, makes a
// new start end at once with exit code 0 and without a window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include "platform/NamedMutex.h"

namespace {

// A copy of the program in a folder of its own, so that its settings file lands
// there; no driver beside it, so a copy that does start waits in its message box.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    Program = Dir.filePath(QStringLiteral("zephyrion-debugger"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(PROGRAM_FILE), Program));
  }
  // Whether some process holds the single-instance name right now.
  static bool NameHeld() {
    auto probe = platform::TNamedMutex::Create("RadiodeskBaseMutex");
    if (!probe) return false;
    if (probe->Wait(0) == platform::TWaitResult::WaitTimeout) return true;
    probe->Release();
    return false;
  }
  QTemporaryDir Dir;
  QString Program;
};

TEST_F(SingleInstanceTest, aSecondCopyEndsSilentlyWhileTheFirstRuns) {
  QProcess first;
  first.start(Program, {});
  ASSERT_TRUE(first.waitForStarted(5000));
  for (int i = 0; i < 500 && !NameHeld(); ++i) QThread::msleep(10);
  ASSERT_TRUE(NameHeld()) << "the first copy never took the name";

  QProcess second;
  second.start(Program, {});
  ASSERT_TRUE(second.waitForFinished(10000)) << "the second copy kept running";
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(second.readAllStandardOutput().isEmpty());

  // The first copy is unaffected: still running and holding the name.
  EXPECT_EQ(first.state(), QProcess::Running);
  EXPECT_TRUE(NameHeld());
  first.kill();
  first.waitForFinished(5000);
}

TEST_F(SingleInstanceTest, aSiblingHoldingTheNameKeepsTheProgramFromStarting) {
  auto sibling = platform::TNamedMutex::Create("RadiodeskBaseMutex");
  ASSERT_TRUE(sibling);
  ASSERT_EQ(sibling->Wait(0), platform::TWaitResult::WaitObject0);

  QProcess copy;
  copy.start(Program, {});
  ASSERT_TRUE(copy.waitForFinished(10000));
  EXPECT_EQ(copy.exitCode(), 0);
  // It never got as far as its window: no settings were written at its end.
  EXPECT_FALSE(QFile::exists(Dir.filePath(QStringLiteral("Zelkora.ini"))));
  sibling->Release();
}

TEST_F(SingleInstanceTest, theSettingsAreWrittenBeforeTheNameIsFree) {
  // Beside the driver, and with a settings file large enough that writing its 35 keys
  // takes a while: a copy started the moment the name is free must find them all.
  ASSERT_TRUE(QFile::link(QStringLiteral(ZEPHYRION_SIM_LIBRARY),
                          Dir.filePath(QStringLiteral("libftd2xx.so"))));
  QByteArray foreign = "[Foreign]\n";
  for (int i = 0; i < 100000; ++i) foreign += "Key" + QByteArray::number(i) + "=some value\n";
  const QString settings = Dir.filePath(QStringLiteral("Zelkora.ini"));
  {
    QFile file(settings);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(foreign), foreign.size());
  }

  QProcess copy;
  copy.start(Program, {});
  ASSERT_TRUE(copy.waitForStarted(5000));
  for (int i = 0; i < 500 && !NameHeld(); ++i) QThread::msleep(10);
  ASSERT_TRUE(NameHeld()) << "the copy never took the name";

  copy.terminate();  // as a logout or `kill` ends it: the window closes as by its close box
  QElapsedTimer waited;
  waited.start();
  while (NameHeld() && waited.elapsed() < 30000) QThread::usleep(200);
  QFile file(settings);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray atRelease = file.readAll();
  for (const char* key : {"MainForm=", "AutoFind=0", "LastFile=", "TIMERS=0", "DATA_SEND=1"}) {
    EXPECT_TRUE(atRelease.contains(key)) << key << " missing when the name was free";
  }
  EXPECT_TRUE(atRelease.startsWith(foreign));

  ASSERT_TRUE(copy.waitForFinished(10000));
  EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(copy.exitCode(), 0);
}

// With no driver the program waits in its message box; a termination signal then
// ends it, as it ends the program at any other time.
TEST_F(SingleInstanceTest, aTerminationSignalEndsTheProgramWaitingInItsNoDriverBox) {
  QProcess copy;
  copy.start(Program, {});
  ASSERT_TRUE(copy.waitForStarted(5000));
  for (int i = 0; i < 500 && !NameHeld(); ++i) QThread::msleep(10);
  ASSERT_TRUE(NameHeld()) << "the copy never took the name";
  QThread::msleep(1000);  // the box is up
  ASSERT_EQ(copy.state(), QProcess::Running);
  ::kill(static_cast<pid_t>(copy.processId()), SIGTERM);
  const bool ended = copy.waitForFinished(10000);
  if (!ended) copy.kill();
  ASSERT_TRUE(ended) << "still running 10 s after SIGTERM";
  EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(copy.exitCode(), 0);
  copy.waitForFinished(5000);
}

TEST_F(SingleInstanceTest, aLockFolderAnotherUserTookIsReportedInsteadOfEndingInSilence) {
  // No session folder, and the private folder under the home made first by someone else.
  const QString state = Dir.filePath(QStringLiteral("state"));
  const QString squatted = state + QStringLiteral("/zephyrion-mutexes");
  ASSERT_TRUE(QDir().mkpath(squatted));
  ASSERT_EQ(::chown(squatted.toLocal8Bit().constData(), 65534, 65534), 0);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
  env.insert(QStringLiteral("XDG_STATE_HOME"), state);

  QProcess copy;
  copy.setProcessEnvironment(env);
  copy.setReadChannel(QProcess::StandardError);
  copy.start(Program, {});
  ASSERT_TRUE(copy.waitForStarted(5000));
  QByteArray said;
  while (!said.contains('\n') && copy.waitForReadyRead(10000)) said += copy.readAllStandardError();
  said += copy.readAllStandardError();
  const QString text = QString::fromLocal8Bit(said);
  EXPECT_TRUE(text.contains(squatted)) << said.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("другому пользователю"))) << said.toStdString();
  // It waits in its message box, which says the same.
  EXPECT_EQ(copy.state(), QProcess::Running);
  copy.kill();
  copy.waitForFinished(5000);
  EXPECT_FALSE(QFile::exists(Dir.filePath(QStringLiteral("Zelkora.ini"))));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
