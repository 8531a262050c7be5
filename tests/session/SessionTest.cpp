// Debug sessions end to end: a reader thread against the simulated device, its
// hand-overs served by this thread's event loop, lines into a capture file. Built twice:
// through the simulated driver, and through the tty driver (support/DeviceBed.h).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/DeviceBed.h"
#include "../support/UmockdevBed.h"
#include "capture/ReadThread.h"
#include "device/DriverBinding.h"

namespace {

class TTestHost : public QObject, public TSessionHost {
 public:
  TDeviceLink Link;
  TSourceSet Sources{};
  QStringList Log;
  bool OnlyFile = false;
  bool AutoWrite = false;
  QString FileName;
  QStringList Failures;

  TDeviceLink& SessionLink() override { return Link; }
  const TSourceSet& SessionSources() override { return Sources; }
  void AddLogLine(const QString& line) override {
    if (ThrowOnLine == line) throw std::runtime_error("the view is full");
    Log << line;
    if (OnLine) OnLine(line);
  }
  // Runs on this thread inside the hand-over, after the line was added.
  std::function<void(const QString&)> OnLine;
  QString ThrowOnLine;
  bool WriteOnlyFile() override { return OnlyFile; }
  bool AutoWriteFile() override { return AutoWrite; }
  QString CaptureFileName() override { return FileName; }
  void StepFailed(const QString& message) override { Failures << message; }
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devbed::Reset();
    Dev = devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    zsim_set_stream(0, 0, 1);
    Driver = LoadDriver(devbed::DriverFolder());
    ASSERT_NE(Driver, nullptr);
    Host.Link.SetDriver(&Driver->Api);
    Host.Link.FDevicePrefix = "Zephyrion";
    std::string serial;
    ASSERT_TRUE(Host.Link.FindDevice(serial));
    Host.Link.FDeviceFound = 1;
    Host.Sources[30] = Host.Sources[31] = 1;
    ASSERT_TRUE(Dir.isValid());
    zsim_clear_commands(Dev);
  }
  void TearDown() override {
    if (Reader != nullptr) {
      Reader->Terminate();
      ASSERT_TRUE(WaitFor([&] { return Reader->isFinished(); }, 10000));
      delete Reader;
    }
    EXPECT_EQ(zsim_misuse_count(), 0) << Misuse();
  }

  void Start() {
    Reader = new TReadProcess(true, Host, &Host);
    Reader->Resume();
  }
  // Serves the reader's hand-overs until the condition holds or time runs out.
  static bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > ms) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::msleep(1);
    }
    return true;
  }
  void Stop() {
    Reader->Terminate();
    ASSERT_TRUE(WaitFor([&] { return Reader->isFinished(); }, 10000));
  }
  std::vector<std::string> Commands() const {
    devbed::Settle();  // what the program wrote has reached the device
    std::string buf(zsim_commands_seen(Dev, nullptr, 0) + 1, '\0');
    zsim_commands_seen(Dev, buf.data(), buf.size());
    buf.resize(buf.size() - 1);
    std::vector<std::string> result;
    std::istringstream in(buf);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }
  static std::string Misuse() {
    char buf[4096] = {};
    zsim_misuse_report(buf, sizeof buf);
    return buf;
  }
  static bool PushDone(const QStringList& log) {
    return log.contains(QStringLiteral("Установка источников сообщений завершена успешно"));
  }
  zsim_device_status Status() const { return devbed::Status(Dev); }
  // The view's lines as text a failure can print.
  static std::vector<std::string> Lines(const QStringList& lines) {
    std::vector<std::string> result;
    for (const QString& line : lines) result.push_back(line.toStdString());
    return result;
  }

  int Dev = -1;
  std::unique_ptr<TDriverModule> Driver;
  TTestHost Host;
  TReadProcess* Reader = nullptr;
  QTemporaryDir Dir;
};

TEST_F(SessionTest, everyLineReachesTheCaptureFileOnceAndInOrder) {
  Host.AutoWrite = true;
  Host.OnlyFile = true;
  Host.FileName = Dir.filePath(QStringLiteral("capture.txt"));
  Start();
  ASSERT_TRUE(WaitFor([&] { return PushDone(Host.Log); }));
  zsim_set_stream(2000, 40, 1);
  ASSERT_TRUE(WaitFor([&] { return zsim_stream_next_seq(Dev) > 1500; }, 10000));
  zsim_set_stream(0, 0, 1);
  const std::int64_t sent = zsim_stream_next_seq(Dev);
  // Every line sent before the stop is delivered before the reader is told to stop: let
  // the pipeline drain until the capture file has stopped growing (a loaded machine, or
  // the pseudo-terminal's way, may take longer than the link).
  qint64 size = -1;
  QElapsedTimer quiet;
  quiet.start();
  WaitFor(
      [&] {
        const qint64 now = QFileInfo(Host.FileName).size();
        if (now != size) {
          size = now;
          quiet.restart();
        }
        return quiet.elapsed() >= 300;
      },
      10000);
  Stop();

  std::ifstream in(Host.FileName.toStdString(), std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), {});
  const std::regex record(R"((\d\d-\d\d-\d{4} \d\d:\d\d:\d\d) (\d{8}) \[[A-Z_]+\] [^\r\n]*\r\n)");
  std::int64_t expected = -1;
  std::size_t records = 0;
  std::size_t consumed = 0;
  for (auto it = std::sregex_iterator(content.begin(), content.end(), record);
       it != std::sregex_iterator(); ++it) {
    ASSERT_EQ(static_cast<std::size_t>(it->position()), consumed) << "stray bytes in the file";
    consumed += static_cast<std::size_t>(it->length());
    const std::int64_t seq = std::stoll((*it)[2].str());
    if (expected >= 0) {
      ASSERT_EQ(seq, expected) << "lost, doubled or reordered";
    }
    expected = seq + 1;
    ++records;
  }
  EXPECT_EQ(consumed, content.size());
  EXPECT_EQ(expected, sent);
  EXPECT_GT(records, 1400u);
  // With "file only" the view got the push lines alone.
  for (const QString& line : Host.Log) EXPECT_FALSE(line.startsWith(QLatin1Char('0')));
}

TEST_F(SessionTest, theRunSendsStartThenPushThenStopAndClosesTheDevice) {
  Start();
  ASSERT_TRUE(WaitFor([&] { return PushDone(Host.Log); }));
  Stop();
  const std::vector<std::string> c = Commands();
  ASSERT_EQ(c.size(), 1u + 1u + 1u + 30u + 1u + 1u);
  EXPECT_EQ(c[0], "DEV_STOP_DEBUG");  // the device may have been left streaming
  EXPECT_EQ(c[1], "DEV_START_DEBUG");
  EXPECT_EQ(c[2], "DEV_STOP_DEBUG");
  EXPECT_EQ(c[3], "CHANGE_DEBUG:TIMERS_DEBUG=OFF");
  EXPECT_EQ(c[31], "CHANGE_DEBUG:BGW_DRIVER_DEBUG=ON");
  EXPECT_EQ(c[32], "CHANGE_DEBUG:DATA_SEND_DEBUG=ON");
  EXPECT_EQ(c[33], "DEV_START_DEBUG");
  EXPECT_EQ(c[34], "DEV_STOP_DEBUG");
  EXPECT_FALSE(Status().open);
  EXPECT_EQ(Host.Log.size(), 32);
  EXPECT_EQ(Host.Log.first(), QStringLiteral("Установка источников сообщений..."));
  EXPECT_EQ(Host.Log[1], QStringLiteral("TIMERS_DEBUG\t\tSET OK"));
}

TEST_F(SessionTest, aRefusedSourceEndsTheSourcesButTheOutputIsStartedAgain) {
  zsim_refuse_flag("PBUF_DEBUG");
  const QString done = QStringLiteral("Установка источников сообщений завершена успешно");
  Start();
  ASSERT_TRUE(WaitFor([&] { return Host.Log.size() >= 6; }));
  const QStringList expected = {
      QStringLiteral("Установка источников сообщений..."),
      QStringLiteral("TIMERS_DEBUG\t\tSET OK"),
      QStringLiteral("ETHARP_DEBUG\t\tSET OK"),
      QStringLiteral("NETIF_DEBUG\t\tSET OK"),
      QStringLiteral("PBUF_DEBUG\t\tSET FAIL"),
      done,
  };
  EXPECT_EQ(Host.Log, expected);
  std::vector<std::string> c = Commands();
  ASSERT_EQ(c.size(), 8u);
  EXPECT_EQ(c[6], "CHANGE_DEBUG:PBUF_DEBUG=OFF");  // no later source is sent
  EXPECT_EQ(c[7], "DEV_START_DEBUG");
  EXPECT_TRUE(Status().output_on);

  // The session goes on with the sources set so far.
  const qsizetype before = Host.Log.size();
  zsim_set_stream(200, 0, 1);
  ASSERT_TRUE(WaitFor([&] { return Host.Log.size() > before + 3; }));
  EXPECT_TRUE(Host.Log[before].contains(QStringLiteral("] ")));
  Stop();
  EXPECT_EQ(Commands().back(), "DEV_STOP_DEBUG");

  // A start refused after the refusal adds no line.
  Host.Log.clear();
  zsim_set_stream(0, 0, 1);
  zsim_clear_commands(Dev);
  zsim_script_reply(Dev, "DEV_START_DEBUG", "STARTED\r\n", -1);  // the run start
  zsim_script_reply(Dev, "DEV_START_DEBUG", "BUSY\r\n", -1);     // the push's
  delete Reader;
  Start();
  ASSERT_TRUE(WaitFor([&] { return Commands().size() == 8u; }));
  WaitFor([] { return false; }, 700);  // the start reply's wait
  EXPECT_EQ(Host.Log.size(), 5);
  EXPECT_EQ(Host.Log.back(), QStringLiteral("PBUF_DEBUG\t\tSET FAIL"));
}

TEST_F(SessionTest, aRequestedPushSendsTheSetOfThatMomentAgain) {
  Start();
  ASSERT_TRUE(WaitFor([&] { return PushDone(Host.Log); }));
  Host.Sources[15] = 1;  // TCP, as a confirmed dialog would store it
  Reader->RequestApplySources();
  ASSERT_TRUE(
      WaitFor([&] { return Host.Log.count(Host.Log.first()) == 2 && Host.Log.size() == 64; }));
  const std::vector<std::string> c = Commands();
  EXPECT_NE(std::find(c.begin(), c.end(), "CHANGE_DEBUG:TCP_DEBUG=ON"), c.end());
  EXPECT_EQ(zsim_enabled_categories(Dev), (1u << 15) | (1u << 30) | (1u << 31));
}

TEST_F(SessionTest, refusedStartsEndTheRunWithoutAStopCommand) {
  const std::string oversized(1100, 'S');  // more than the run's reply buffer
  struct {
    const char* Reply;
    int Length;
  } const cases[] = {{"STARTE", 6}, {"BUSY\r\n", 6}, {nullptr, 0}, {oversized.c_str(), 1100}};
  for (const auto& c : cases) {
    zsim_clear_commands(Dev);
    zsim_script_reply(Dev, "DEV_START_DEBUG", c.Reply, c.Length);
    Start();
    ASSERT_TRUE(WaitFor([&] { return Reader->isFinished(); }, 3000));
    delete Reader;
    Reader = nullptr;
    EXPECT_EQ(Commands(), (std::vector<std::string>{"DEV_STOP_DEBUG", "DEV_START_DEBUG"}));
    EXPECT_TRUE(Host.Log.isEmpty());
    EXPECT_FALSE(Status().open);
  }
}

TEST_F(SessionTest, aDeviceLeftStreamingIsStoppedBeforeTheStartAndTheSessionRuns) {
  // The tool was killed mid-session: the debug output is still on, at a fast rate,
  // so the start reply would be buried under debug text.
  zsim_set_stream(2000, 120, 1);
  zsim_set_output(Dev, 1);
  auto streamLine = [](const QString& line) { return line.size() > 9 && line[9] == u'['; };
  // The stream comes back after the push (lines that came with the start reply may
  // come before it).
  auto streamAfterPush = [&] {
    const qsizetype done =
        Host.Log.indexOf(QStringLiteral("Установка источников сообщений завершена успешно"));
    return done >= 0 && std::any_of(Host.Log.begin() + done, Host.Log.end(), streamLine);
  };
  Start();
  ASSERT_TRUE(WaitFor([&] { return Reader->isFinished() || streamAfterPush(); }))
      << Host.Log.join(u'\n').toStdString();
  EXPECT_FALSE(Reader->isFinished());
  const std::vector<std::string> c = Commands();
  ASSERT_GE(c.size(), 3u);
  EXPECT_EQ(c[0], "DEV_STOP_DEBUG");
  EXPECT_EQ(c[1], "DEV_START_DEBUG");
  EXPECT_EQ(c[2], "DEV_STOP_DEBUG");  // the push
  Stop();
}

TEST_F(SessionTest, textFollowingTheStartReplyIsAcceptedAndNeverShown) {
  // The reply is never shown, and neither is what came with it: the first push
  // follows at once and throws away what waits then, so those lines would only stand
  // apart from the stream by a gap. More than the start's 1024-byte reply buffer,
  // landing in the same instant as the reply, still starts the session.
  std::string burst;
  for (int i = 0; burst.size() <= 1100; ++i) {
    burst += "000000" + std::to_string(10 + i) + " [TCP] burst after the reply\r\n";
  }
  struct {
    std::string Reply;
    int Throttle;
  } const cases[] = {
      {"STARTED v2 debug\r\nleftover line\r\n", 1},
      {"STARTED\r\n" + burst, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Reply.substr(0, 20));
    Host.Log.clear();
    zsim_set_stream(0, 0, c.Throttle);  // unthrottled, the whole reply lands at once
    zsim_script_reply(Dev, "DEV_START_DEBUG", c.Reply.data(), static_cast<int>(c.Reply.size()));
    Start();
    ASSERT_TRUE(WaitFor([&] { return PushDone(Host.Log) || Reader->isFinished(); }));
    EXPECT_FALSE(Reader->isFinished()) << "the start was refused";
    EXPECT_TRUE(PushDone(Host.Log));
    ASSERT_FALSE(Host.Log.isEmpty());
    EXPECT_EQ(Host.Log.front(), QStringLiteral("Установка источников сообщений..."));
    for (const QString& line : Host.Log) {
      EXPECT_FALSE(line.contains(QStringLiteral("STARTED")));
      EXPECT_FALSE(line.contains(QStringLiteral("leftover")));
      EXPECT_FALSE(line.contains(QStringLiteral("burst")));
    }
    Stop();
    delete Reader;
    Reader = nullptr;
  }
}

TEST_F(SessionTest, aPushWhileTheDeviceStreamsIsConfirmedAndEveryLineAfterItComesWholeAndOnce) {
  // Rows: lines read together with the push's start reply (under its 256-byte
  // buffer), and the link's full rate, where more than the buffer waits one poll
  // period after the reply's first byte.
  struct {
    double Rate;
    int Length;
  } const cases[] = {{100, 70}, {2000, 70}};
  const QString done = QStringLiteral("Установка источников сообщений завершена успешно");
  const std::regex streamLine(R"((\d{8}) \[.*)");
  Host.AutoWrite = true;
  Host.FileName = Dir.filePath(QStringLiteral("capture.txt"));
  Start();
  ASSERT_TRUE(WaitFor([&] { return PushDone(Host.Log); }));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Rate);
    Host.Log.clear();
    QFile::remove(Host.FileName);
    // The stream is set going while the output is off, just before the push's start
    // command: nothing of it is pending in the reader, and its first line is known.
    std::int64_t first = -1;
    Host.OnLine = [&](const QString& line) {
      if (first >= 0 || line != QStringLiteral("DATA_SEND_DEBUG\t\tSET OK")) return;
      first = zsim_stream_next_seq(Dev);
      zsim_set_stream(c.Rate, c.Length, 1);
    };
    Reader->RequestApplySources();
    ASSERT_TRUE(
        WaitFor([&] { return first >= 0 && zsim_stream_next_seq(Dev) > first + 150; }, 10000));
    zsim_set_stream(0, 0, 1);
    const std::int64_t sent = zsim_stream_next_seq(Dev);
    const QString last = QString::number(sent - 1).rightJustified(8, u'0') + u' ';
    WaitFor([&] { return !Host.Log.isEmpty() && Host.Log.back().startsWith(last); }, 10000);
    Host.OnLine = nullptr;

    EXPECT_EQ(Host.Log.count(done), 1) << ::testing::PrintToString(Lines(Host.Log.mid(0, 40)));
    std::vector<std::string> shown;
    for (const QString& line : Host.Log) {
      EXPECT_FALSE(line.contains(QStringLiteral("STARTED")));
      if (line.size() > 9 && line[9] == u'[') shown.push_back(line.toStdString());
    }
    ASSERT_FALSE(shown.empty());
    EXPECT_LT(Host.Log.indexOf(done), Host.Log.indexOf(QString::fromStdString(shown.front())));
    [&] {
      std::int64_t expected = first;
      for (const std::string& line : shown) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, streamLine)) << line;
        ASSERT_EQ(std::stoll(m[1].str()), expected) << "lost, doubled or reordered: " << line;
        ASSERT_EQ(line.size(), static_cast<std::size_t>(c.Length - 2)) << "cut: " << line;
        ++expected;
      }
      EXPECT_EQ(expected, sent);
    }();

    // The capture file holds the same lines, and nothing of the reply.
    std::ifstream in(Host.FileName.toStdString(), std::ios::binary);
    std::vector<std::string> recorded;
    for (std::string record; std::getline(in, record);) {
      ASSERT_GT(record.size(), 21u);
      recorded.push_back(record.substr(20, record.size() - 21));  // the timestamp, the CR
    }
    EXPECT_EQ(recorded, shown);
  }
}

TEST_F(SessionTest, aLineBegunWithThePushsStartReplyWaitsForItsRest) {
  // The push takes far longer than the silence that ends a line: the part that came
  // with the reply is as fresh as the reply, and its rest, 30 ms on, completes it.
  zsim_script_reply(Dev, "DEV_START_DEBUG", "STARTED\r\n", -1);        // the run start
  zsim_script_reply(Dev, "DEV_START_DEBUG", "STARTED\r\nhalf a", -1);  // the push's
  Start();
  ASSERT_TRUE(WaitFor([&] { return PushDone(Host.Log); }));
  QThread::msleep(30);
  zsim_inject(Dev, " line\r\n", 7);
  const QString done = QStringLiteral("Установка источников сообщений завершена успешно");
  ASSERT_TRUE(WaitFor([&] { return Host.Log.back() != done; }));
  WaitFor([] { return false; }, 200);  // a cut rest would follow
  EXPECT_EQ(Lines(Host.Log.mid(Host.Log.indexOf(done) + 1)),
            (std::vector<std::string>{"half a line"}));
}

TEST_F(SessionTest, aStopRequestedDuringTheStartExchangeSendsTheStopAfterIt) {
  zsim_set_reply_delay_us(200000);
  Start();
  QThread::msleep(50);
  Reader->Terminate();
  ASSERT_TRUE(WaitFor([&] { return Reader->isFinished(); }, 3000));
  EXPECT_EQ(Commands(),
            (std::vector<std::string>{"DEV_STOP_DEBUG", "DEV_START_DEBUG", "DEV_STOP_DEBUG"}));
  EXPECT_TRUE(Host.Log.isEmpty());
}

TEST_F(SessionTest, unplugEndsTheRunThroughTheStopAttemptAndTheClose) {
  Start();
  ASSERT_TRUE(WaitFor([&] { return PushDone(Host.Log); }));
  devbed::Unplug(Dev);
  ASSERT_TRUE(WaitFor([&] { return Reader->isFinished(); }, 3000));
  EXPECT_FALSE(Status().open);
  EXPECT_EQ(Status().closes, 2u);  // the search's and the session's
}

TEST_F(SessionTest, framingAndTheSilenceFlushAsTheViewSeesThem) {
  Start();
  ASSERT_TRUE(WaitFor([&] { return PushDone(Host.Log); }));
  const qsizetype before = Host.Log.size();
  const std::string bytes = "AB\r\nCD\n\r\n\rhalf";
  zsim_inject(Dev, bytes.data(), bytes.size());
  ASSERT_TRUE(WaitFor([&] { return Host.Log.size() == before + 2; }));
  // "half" has no line end: it comes after more than 100 ms of silence.
  ASSERT_TRUE(WaitFor([&] { return Host.Log.size() == before + 3; }, 2000));
  zsim_inject(Dev, "1\xC0\xFF\n", 4);
  ASSERT_TRUE(WaitFor([&] { return Host.Log.size() == before + 4; }));
  const QStringList tail = Host.Log.mid(before);
  EXPECT_EQ(tail, (QStringList{QStringLiteral("AB"), QStringLiteral("CD"), QStringLiteral("half"),
                               QStringLiteral("1Ая")}));
}

TEST_F(SessionTest, aLastLineWithoutLineEndIsDeliveredBeforeTheStopExchange) {
  Start();
  ASSERT_TRUE(WaitFor([&] { return PushDone(Host.Log); }));
  // Both lines come in one read; the stop is asked while the first is handed over,
  // so the second is still pending, without its line end, when the loop ends.
  std::string lastCommandBeforeTail;
  Host.OnLine = [&](const QString& line) {
    if (line == QStringLiteral("first")) Reader->Terminate();
    if (line == QStringLiteral("tail")) lastCommandBeforeTail = Commands().back();
  };
  zsim_inject(Dev, "first\ntail", 10);
  ASSERT_TRUE(WaitFor([&] { return Reader->isFinished(); }, 3000));
  EXPECT_EQ(Host.Log.mid(Host.Log.size() - 2),
            (QStringList{QStringLiteral("first"), QStringLiteral("tail")}));
  EXPECT_EQ(lastCommandBeforeTail, "DEV_START_DEBUG");  // the push's, not yet the stop
  EXPECT_EQ(Commands().back(), "DEV_STOP_DEBUG");
}

TEST_F(SessionTest, aBacklogIsTakenInTurnsWithTheEventLoop) {
  Start();
  ASSERT_TRUE(WaitFor([&] { return PushDone(Host.Log); }));
  // Every turn of the event loop is counted; every line notes the count it came at,
  // and takes a millisecond, as a slow view might.
  int turns = 0;
  QTimer turn;
  turn.setInterval(0);
  QObject::connect(&turn, &QTimer::timeout, [&] { ++turns; });
  turn.start();
  std::vector<int> cameAt;
  Host.OnLine = [&](const QString&) {
    cameAt.push_back(turns);
    QThread::usleep(1000);
  };
  constexpr int kLines = 1000;
  ASSERT_GE(zsim_preload(Dev, kLines), 0);
  ASSERT_TRUE(WaitFor([&] { return cameAt.size() >= kLines; }, 60000));
  // The whole backlog waits in the device at once, yet timers and painting get
  // their turn every few lines while it is taken, not only after it.
  std::size_t longest = 1;
  std::size_t run = 1;
  for (std::size_t i = 1; i < kLines; ++i) {
    run = cameAt[i] == cameAt[i - 1] ? run + 1 : 1;
    longest = std::max(longest, run);
  }
  EXPECT_LE(longest, 20u) << "lines taken in one go, at a millisecond each";
}

TEST_F(SessionTest, anUnopenableCaptureFileIsReportedForEveryLine) {
  Host.AutoWrite = true;
  Host.FileName = Dir.filePath(QStringLiteral("missing/folder/capture.txt"));
  Start();
  ASSERT_TRUE(WaitFor([&] { return PushDone(Host.Log); }));
  zsim_inject(Dev, "one\ntwo\n", 8);
  // Named as the system writes names (on Windows: backslashes, whatever form it came in).
  const QString failure =
      QStringLiteral("Не удалось открыть файл ") + QDir::toNativeSeparators(Host.FileName);
  ASSERT_TRUE(WaitFor([&] { return Host.Log.count(failure) == 2; }));
  EXPECT_TRUE(Host.Log.contains(QStringLiteral("one")));
}

TEST_F(SessionTest, aFailingStepStillEndsTheRunWithTheStopAndTheClose) {
  Start();
  ASSERT_TRUE(WaitFor([&] { return PushDone(Host.Log); }));
  Host.ThrowOnLine = QStringLiteral("boom");
  zsim_inject(Dev, "boom\nafter\n", 11);
  ASSERT_TRUE(WaitFor([&] { return Reader->isFinished(); }, 3000));
  WaitFor([] { return false; }, 50);  // the report of the failure is posted
  EXPECT_EQ(Host.Failures, QStringList{QStringLiteral("the view is full")});
  EXPECT_EQ(Commands().back(), "DEV_STOP_DEBUG");
  EXPECT_FALSE(Status().open);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef ZEPHYRION_TTY_BACKEND
  EnterUmockdevBed(argv);
  devbed::Bed();  // before any thread: it sets the environment
#endif
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
