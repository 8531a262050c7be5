// One copy at a time: a second copy, or any program holding the same name, makes a
// new start end at once with exit code 0 and without a window.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
