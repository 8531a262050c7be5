// The line sink on its own: where a line goes when the capture file cannot be
// opened or written, and how often the log says so.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>

#include "capture/ReadThread.h"
#include "platform/Clock.h"

// Readable failures.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace {

// Virtual milliseconds: the sleep hook adds to them, so a wait through the platform clock takes no
// real time.
std::uint32_t gNow = 1000;

class TSinkHost : public TSessionHost {
 public:
  TDeviceLink Link;
  TSourceSet Sources{};
  QStringList Log;
  QStringList Events;
  bool OnlyFile = false;
  QString FileName;
  TCaptureTally Tally;

  TDeviceLink& SessionLink() override { return Link; }
  const TSourceSet& SessionSources() override { return Sources; }
  void AddLogLine(const QString& line) override { Log << line; }
  bool WriteOnlyFile() override { return OnlyFile; }
  bool AutoWriteFile() override { return true; }
  QString CaptureFileName() override { return FileName; }
  void StepFailed(const QString&) override {}
  void SessionEvent(const QString& text) override { Events << text; }
  TCaptureTally* CaptureTally() override { return &Tally; }
};

class LineSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    Host.FileName = Dir.filePath(QStringLiteral("capture.txt"));
    platform::SetClockHooks({[] { return gNow; }, [](std::uint32_t ms) { gNow += ms; }});
  }
  void TearDown() override {
    platform::SetClockHooks({});
    // The limit holds for the whole process, so it is lifted here too, for a test that left early
    // through an ASSERT.
    RaiseSizeLimit();
  }

  void Deliver(const char* line) {
    std::strncpy(Reader.FLine, line, sizeof Reader.FLine - 1);
    Reader.DeliverLine();
  }
  std::string File() const {
    std::ifstream in(Host.FileName.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Writes past `bytes` fail with EFBIG, as on a file-size limit.
  void LimitFileSize(rlim_t bytes) {
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &FSaved), 0);
    FLimited = true;
    rlimit limit = FSaved;
    limit.rlim_cur = bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  void RaiseSizeLimit() {
    if (FLimited) ::setrlimit(RLIMIT_FSIZE, &FSaved);
    FLimited = false;
  }
  int CountLog(const QString& start) const {
    return static_cast<int>(std::count_if(Log().begin(), Log().end(),
                                          [&](const QString& l) { return l.startsWith(start); }));
  }
  const QStringList& Log() const { return Host.Log; }
  // The sink's counts are the file's own: its records and its size.
  void ExpectTallyIsTheFile() const {
    const std::string file = File();
    EXPECT_EQ(Host.Tally.Path(), Host.FileName.toStdString());
    EXPECT_EQ(Host.Tally.Lines(),
              static_cast<std::uint64_t>(std::count(file.begin(), file.end(), '\n')));
    EXPECT_EQ(Host.Tally.Bytes(), file.size());
  }

  QTemporaryDir Dir;
  TSinkHost Host;
  QObject Gui;
  // Declared after Host and Gui because it is built from them; it is also destroyed before them.
  TReadProcess Reader{true, Host, &Gui};
  rlimit FSaved{};
  bool FLimited = false;
};

TEST_F(LineSinkTest, aFailingFileIsSaidOnceAnIntervalAndItsRecoveryWithTheLoss) {
  Deliver("first");
  ASSERT_EQ(File().size(), 27u);
  LimitFileSize(27 + 31 + 10);  // one more record fits, the next only in part
  for (int i = 0; i < 200; ++i) Deliver("streaming");
  const QString failed = QStringLiteral("Не удалось записать в файл ") + Host.FileName +
                         QStringLiteral(": превышен допустимый размер файла");
  EXPECT_EQ(CountLog(failed), 1);
  gNow += TCaptureReport::kIntervalMs;
  Deliver("streaming");
  ASSERT_EQ(CountLog(failed), 2);
  EXPECT_EQ(Log().last(), failed + QStringLiteral(" (ещё потеряно записей: 198)"));

  RaiseSizeLimit();
  Deliver("again");
  EXPECT_EQ(Log().last(), QStringLiteral("Запись в файл ") + Host.FileName +
                              QStringLiteral(" возобновлена, потеряно записей: 200"));
  // Whole records only: the torn one was cut off, so nothing is glued to "again".
  const std::string file = File();
  const std::regex record(R"((\d\d-\d\d-\d{4} \d\d:\d\d:\d\d (first|streaming|again)\r\n)*)");
  EXPECT_TRUE(std::regex_match(file, record)) << file;
  EXPECT_EQ(file.substr(file.size() - 7), "again\r\n");
  EXPECT_EQ(file.size(), 27u + 31u + 27u);
  ExpectTallyIsTheFile();
  // The session's events: the failure once, the recovery once.
  EXPECT_EQ(Host.Events,
            (QStringList{QStringLiteral("Файл записи %1 не принимает строки: превышен допустимый размер файла")
                             .arg(Host.FileName),
                         QStringLiteral("Файл записи %1 снова принимает строки").arg(Host.FileName)}));
}

TEST_F(LineSinkTest, aLineThatReachesNeitherFileNorViewIsShownWithTheMessage) {
  Host.OnlyFile = true;
  Host.FileName = Dir.filePath(QStringLiteral("missing/capture.txt"));
  Deliver("kept");
  EXPECT_EQ(Log(), (QStringList{QStringLiteral("kept"),
                                QStringLiteral("Не удалось открыть файл ") + Host.FileName}));
  EXPECT_EQ(Host.Events, QStringList{QStringLiteral("Файл записи %1 не открывается: строки в него не попадают")
                                         .arg(Host.FileName)});
  // Written: the view stays out of it, as asked.
  EXPECT_EQ(Host.Tally.Lines(), 0u);
  EXPECT_EQ(Host.Tally.Bytes(), 0u);
  Host.FileName = Dir.filePath(QStringLiteral("capture.txt"));
  Deliver("filed");
  EXPECT_EQ(Log().size(), 2);
  EXPECT_NE(File().find("filed\r\n"), std::string::npos);
  ExpectTallyIsTheFile();
}

// Another capture file starts the counts again: they are always the current file's.
TEST_F(LineSinkTest, theCountsFollowTheCaptureFile) {
  for (const char* line : {"one", "two", "three"}) Deliver(line);
  ExpectTallyIsTheFile();
  EXPECT_EQ(Host.Tally.Lines(), 3u);
  Host.FileName = Dir.filePath(QStringLiteral("second.txt"));
  Deliver("four");
  ExpectTallyIsTheFile();
  EXPECT_EQ(Host.Tally.Lines(), 1u);
}

TEST_F(LineSinkTest, aPathThatIsNoRegularFileIsRefusedAtOnce) {
  const QString fifo = Dir.filePath(QStringLiteral("fifo"));
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  // A FIFO, a character device and a folder. The test does not move the clock between them, so
  // each new path must get its message without waiting for the interval.
  for (const QString& path : {fifo, QStringLiteral("/dev/null"), Dir.path()}) {
    Host.Log.clear();
    Host.FileName = path;
    Deliver("line");  // a FIFO without a reader used to hold this call for good
    EXPECT_EQ(Log(), (QStringList{QStringLiteral("line"),
                                  QStringLiteral("Не удалось открыть файл ") + path}));
  }
}

}  // namespace
