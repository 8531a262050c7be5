// Installed, the program lives in a private folder with its driver beside it and is
// started through a link in bin/. Whatever link starts it, the program's folder is the
// one the link leads to: the driver is bound from there and the settings land there.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <ostream>
#include <string>

namespace {

struct TLinkCase {
  const char* Name;
  // How bin/zephyrion-debugger leads to the program: a relative link, an absolute
  // one, or a link to another link.
  enum { Relative, Absolute, Chain } Kind;
};

void PrintTo(const TLinkCase& link, std::ostream* out) {
  *out << link.Name;
}

class ProgramFolderTest : public ::testing::TestWithParam<TLinkCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FRoot.isValid());
    FPrivate = FRoot.filePath(QStringLiteral("lib/zephyrion-debugger"));
    ASSERT_TRUE(QDir().mkpath(FPrivate));
    ASSERT_TRUE(QDir().mkpath(FRoot.filePath(QStringLiteral("bin"))));
    ASSERT_TRUE(QDir().mkpath(FRoot.filePath(QStringLiteral("elsewhere"))));
    FProgram = FPrivate + QStringLiteral("/zephyrion-debugger");
    ASSERT_TRUE(QFile::copy(QStringLiteral(PROGRAM_FILE), FProgram));
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZEPHYRION_SIM_LIBRARY),
                            FPrivate + QStringLiteral("/libftd2xx.so")));
  }

  // The driver's file as the process has it mapped, once it is.
  static bool MapsLibrary(qint64 pid, const QString& library) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly)) return false;
    return maps.readAll().contains(library.toLocal8Bit());
  }

  QTemporaryDir FRoot;
  QString FPrivate;
  QString FProgram;
};

TEST_P(ProgramFolderTest, startedThroughALinkTheProgramUsesItsRealFolder) {
  const QString start = FRoot.filePath(QStringLiteral("bin/zephyrion-debugger"));
  switch (GetParam().Kind) {
    case TLinkCase::Relative:
      ASSERT_TRUE(QFile::link(QStringLiteral("../lib/zephyrion-debugger/zephyrion-debugger"),
                              start));
      break;
    case TLinkCase::Absolute:
      ASSERT_TRUE(QFile::link(FProgram, start));
      break;
    case TLinkCase::Chain: {
      const QString middle = FRoot.filePath(QStringLiteral("elsewhere/zd"));
      ASSERT_TRUE(QFile::link(FProgram, middle));
      ASSERT_TRUE(QFile::link(QStringLiteral("../elsewhere/zd"), start));
      break;
    }
  }
  ASSERT_TRUE(QFileInfo(start).isSymLink());

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), FRoot.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("ZEPHYRION_SIM_DEVICES"), QString());  // no device: nothing to find
  QProcess copy;
  copy.setProcessEnvironment(env);
  copy.setWorkingDirectory(FRoot.filePath(QStringLiteral("elsewhere")));
  copy.start(start, {});
  ASSERT_TRUE(copy.waitForStarted(5000));

  // Without the driver the program would wait in its message box, with nothing mapped.
  const QString driver = FPrivate + QStringLiteral("/libftd2xx.so");
  QElapsedTimer waited;
  waited.start();
  while (!MapsLibrary(copy.processId(), driver) && waited.elapsed() < 20000) QThread::msleep(20);
  EXPECT_TRUE(MapsLibrary(copy.processId(), driver)) << "the driver beside the real program "
                                                        "was never bound";

  copy.terminate();  // closes the window as its close box does; the settings are written
  ASSERT_TRUE(copy.waitForFinished(10000));
  EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(copy.exitCode(), 0);
  EXPECT_TRUE(QFile::exists(FPrivate + QStringLiteral("/Zelkora.ini")));
  for (const char* stray : {"bin/Zelkora.ini", "elsewhere/Zelkora.ini",
                            "config/zephyrion-debugger/Zelkora.ini"}) {
    EXPECT_FALSE(QFile::exists(FRoot.filePath(QString::fromLatin1(stray)))) << stray;
  }
}

INSTANTIATE_TEST_SUITE_P(Links, ProgramFolderTest,
                         ::testing::Values(TLinkCase{"relative", TLinkCase::Relative},
                                           TLinkCase{"absolute", TLinkCase::Absolute},
                                           TLinkCase{"chain", TLinkCase::Chain}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
