// SIGTERM ends the program whether or not its GUI thread is free: a live loop closes the
// windows (the settings are saved), a stuck one is ended after a grace period, and a second
// signal ends it at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <ostream>
#include <string>

namespace {

struct TCase {
  const char* Name;
  const char* Mode;
  int Signals;        // SIGTERMs sent, a second after each other
  bool Closed;        // the loop ended and the program went on to its end
  int WithinSeconds;  // ended by then, counted from the first signal
};

void PrintTo(const TCase& c, std::ostream* out) {
  *out << c.Name;
}

class TerminationSignalsTest : public ::testing::TestWithParam<TCase> {};

TEST_P(TerminationSignalsTest, sigtermEndsTheProgram) {
  const TCase c = GetParam();
  QProcess peer;
  peer.start(QStringLiteral(PEER_FILE), {QString::fromLatin1(c.Mode)});
  ASSERT_TRUE(peer.waitForStarted(5000));
  QByteArray said;
  while (!said.contains("ready") && peer.waitForReadyRead(10000))
    said += peer.readAllStandardOutput();
  ASSERT_TRUE(said.contains("ready")) << "the peer's loop never ran";

  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < c.Signals; ++i) {
    if (i > 0 && peer.waitForFinished(1000)) break;
    ::kill(static_cast<pid_t>(peer.processId()), SIGTERM);
  }
  const bool ended = peer.waitForFinished((c.WithinSeconds + 5) * 1000);
  if (!ended) peer.kill();
  ASSERT_TRUE(ended) << c.Mode << ": still running " << c.WithinSeconds + 5 << " s after SIGTERM";
  EXPECT_LE(clock.elapsed(), c.WithinSeconds * 1000 + 2000) << c.Mode;
  said += peer.readAllStandardOutput();
  const QString complaint = QString::fromUtf8(peer.readAllStandardError());
  if (c.Closed) {
    EXPECT_EQ(peer.exitStatus(), QProcess::NormalExit) << c.Mode;
    EXPECT_EQ(peer.exitCode(), 0) << c.Mode;
    EXPECT_TRUE(said.contains("closed")) << c.Mode;
  } else {
    // Ended by the signal itself, past the point where the settings would be written (or,
    // where the signal is only emulated, as the thread checker does, by the status a shell
    // gives a process the signal ended).
    EXPECT_TRUE(peer.exitStatus() == QProcess::CrashExit || peer.exitCode() == 128 + SIGTERM)
        << c.Mode << ": " << peer.exitCode();
    EXPECT_FALSE(said.contains("closed")) << c.Mode;
    if (c.Signals == 1) {
      EXPECT_TRUE(complaint.contains(QStringLiteral("без сохранения настроек")))
          << c.Mode << ": " << complaint.toStdString();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    , TerminationSignalsTest,
    ::testing::Values(TCase{"aLiveLoopClosesTheWindow", "", 1, true, 1},
                      TCase{"aStuckLoopIsEndedAfterItsGrace", "stuck", 1, false, 5},
                      TCase{"aSecondSignalEndsAStuckLoopAtOnce", "stuck", 2, false, 1},
                      TCase{"aCloseThatHangsIsEndedToo", "stuck-close", 1, false, 10}),
    [](const ::testing::TestParamInfo<TCase>& info) { return std::string(info.param.Name); });

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
