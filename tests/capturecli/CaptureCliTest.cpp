// zephyrion-capture end to end: the program as a child process against the simulated
// device, its records against what the desktop tool's line sink writes for the same
// lines, its stops, its unplugs and its refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <csignal>

#include "CaptureRig.h"

using namespace capturerig;

namespace {

// The simulated devices are given as description, colon, serial number; a semicolon separates
// several of them.
const QString kOneDevice = QStringLiteral("Zephyrion WiFi Debug:ZD000123");
// The source push's last report: the device took the set and started its output.
// Faster streams wait for it: while the push reads the device's start reply, a
// stream of more than about a line a few milliseconds buries the reply, which then
// reaches the stream as a line of its own (the desktop tool records it the same way).
const QByteArray kPushDone = "завершена успешно";

// The sequence number the simulated device puts at the head of every debug line.
long Seq(const QByteArray& line) {
  // Needs the eight digits, the bracketed tag and the space after it, so "00000042 [TCP_DEBUG] x"
  // gives 42, while a line cut inside the tag gives -1. Latin-1 maps each byte to one character,
  // so bytes outside ASCII cannot upset the match.
  static const QRegularExpression head(QStringLiteral("^(\\d{8}) \\[[A-Z_]+\\] "));
  const auto match = head.match(QString::fromLatin1(line));
  return match.hasMatch() ? match.captured(1).toLong() : -1;
}

// Every record is whole, its stamp a time of the run, and the sequence numbers run
// on by one from the first. When the device went away mid-stream, the last record
// may hold the line it was sending only up to there.
void ExpectWholeConsecutiveRecords(const TRecords& records, const QDateTime& from,
                                   const QDateTime& to, bool lastMayBeCut = false) {
  ASSERT_TRUE(records.Whole);
  ASSERT_FALSE(records.Items.empty());
  const long first = Seq(records.Items.front().Line);
  ASSERT_GE(first, 0) << records.Items.front().Line.constData();
  for (std::size_t i = 0; i < records.Items.size(); ++i) {
    const TRecord& r = records.Items[i];
    const long expected = first + static_cast<long>(i);
    if (lastMayBeCut && i + 1 == records.Items.size() && Seq(r.Line) < 0) {
      const QByteArray head = QByteArray::number(static_cast<qlonglong>(expected)).rightJustified(8, '0');
      EXPECT_EQ(r.Line.left(8), head.left(r.Line.left(8).size()))
          << "last record: " << r.Line.constData();
    } else {
      EXPECT_EQ(Seq(r.Line), expected) << "record " << i << ": " << r.Line.constData();
    }
    if (r.Stamp.isEmpty()) continue;
    const QDateTime stamp = QDateTime::fromString(
        QString::fromLatin1(r.Stamp), r.Stamp.size() == 24 ? QStringLiteral("dd-MM-yyyy HH:mm:ss.zzz ")
                                                           : QStringLiteral("dd-MM-yyyy HH:mm:ss "));
    ASSERT_TRUE(stamp.isValid()) << r.Stamp.constData();
    EXPECT_GE(stamp, from.addSecs(-1));
    EXPECT_LE(stamp, to.addSecs(1));
  }
}

std::vector<QByteArray> Lines(const TRecords& records) {
  std::vector<QByteArray> lines;
  for (const TRecord& r : records.Items) lines.push_back(r.Line);
  return lines;
}

// The records with their stamps left out, for a comparison of everything else.
QByteArray Unstamped(const QByteArray& bytes) {
  // Splitting with true expects a stamp on each record. Stamps differ between the program's run
  // and the reference made later, so they must go before the two are compared byte for byte.
  QByteArray out;
  for (const TRecord& r : SplitRecords(bytes, true).Items) out += r.Line + "\r\n";
  return out;
}

// GoogleTest builds a new fixture for each test, so each one starts with a program folder of its
// own.
class CaptureCliTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Folder.Ok()); }
  QString File(const char* name) const { return Folder.Path(QString::fromLatin1(name)); }

  TProgramFolder Folder;
};

// --- Records ----------------------------------------------------------------------

struct TOutputCase {
  const char* Name;
  QStringList Args;  // besides --lines
  bool File;
  bool Stdout;
  bool Raw;
  bool Ms = false;  // stamps to the millisecond
};

TEST_F(CaptureCliTest, recordsAreTheWindowsAndEverySequenceNumberComesOnceInOrder) {
  const QString file = File("capture.txt");
  const TOutputCase cases[] = {
      {"file", {QStringLiteral("-o"), file}, true, false, false},
      {"stdout", {}, false, true, false},
      {"stdout raw", {QStringLiteral("--raw")}, false, true, true},
      {"file and raw stdout",
       {QStringLiteral("--output=") + file, QStringLiteral("--stdout"), QStringLiteral("--raw")},
       true,
       true,
       true},
      {"file and stdout to the millisecond",
       {QStringLiteral("-o"), file, QStringLiteral("--stdout"), QStringLiteral("--ms")},
       true,
       true,
       false,
       true},
  };
  constexpr int kLines = 150;
  for (const TOutputCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QFile::remove(file);
    // An existing file keeps what it held: records are appended.
    if (c.File) {
      QFile old(file);
      ASSERT_TRUE(old.open(QIODevice::WriteOnly));
      old.write("kept\r\n");
    }
    TCapture capture(Folder, kOneDevice);
    capture.Start(c.Args + QStringList{QStringLiteral("--lines"), QString::number(kLines)});
    ASSERT_TRUE(capture.WaitForControl());
    ASSERT_TRUE(capture.WaitForError(kPushDone));
    EXPECT_EQ(capture.SimCtl({QStringLiteral("rate"), QStringLiteral("1000")}).Exit, 0);
    ASSERT_EQ(capture.WaitForExit(), 0) << capture.Err().constData();
    const QDateTime end = QDateTime::currentDateTime();

    std::vector<QByteArray> fileLines;
    if (c.File) {
      const QByteArray bytes = ReadAll(file);
      ASSERT_TRUE(bytes.startsWith("kept\r\n"));
      const QByteArray records = bytes.mid(6);
      const TRecords split = SplitRecords(records, true);
      ASSERT_EQ(split.Items.size(), static_cast<std::size_t>(kLines));
      ExpectWholeConsecutiveRecords(split, capture.Started(), end);
      for (const TRecord& r : split.Items)
        ASSERT_EQ(r.Stamp.size(), c.Ms ? 24 : 20) << r.Stamp.constData();
      fileLines = Lines(split);
      EXPECT_EQ(Unstamped(records), Unstamped(WindowRecords(fileLines)));
    }
    if (c.Stdout) {
      const TRecords split = SplitRecords(capture.Out(), !c.Raw);
      ASSERT_EQ(split.Items.size(), static_cast<std::size_t>(kLines));
      ExpectWholeConsecutiveRecords(split, capture.Started(), end);
      if (!c.Raw) {
        EXPECT_EQ(Unstamped(capture.Out()), Unstamped(WindowRecords(Lines(split))));
      }
      if (c.File) {
        EXPECT_EQ(Lines(split), fileLines);
      }
    } else {
      EXPECT_TRUE(capture.Out().isEmpty());
    }
  }
}

// Line ends of every kind, a zero byte, Windows-1251 text, an over-long line and a
// last line without its end: cut and recorded as the desktop tool does.
TEST_F(CaptureCliTest, anAwkwardStreamIsCutAndRecordedAsTheWindowDoes) {
  const QString file = File("awkward.txt");
  TCapture capture(Folder, kOneDevice);
  capture.Start({QStringLiteral("-o"), file, QStringLiteral("--stdout")});
  ASSERT_TRUE(capture.WaitForControl());
  ASSERT_TRUE(capture.WaitForError(kPushDone));
  // A rate of 0 silences the device's own lines, so that the injected bytes are not mixed with
  // them.
  ASSERT_EQ(capture.SimCtl({QStringLiteral("rate"), QStringLiteral("0")}).Exit, 0);
  // What the stream brought before it fell silent is left out of the comparison.
  QThread::msleep(300);
  capture.Drain();
  // These three marks are taken while the stream is silent; the checks below look only at what
  // each output gained after them.
  const qsizetype fileBefore = ReadAll(file).size();
  const int recordsBefore = static_cast<int>(ReadAll(file).count("\r\n"));
  const qsizetype outBefore = capture.Out().size();

  static const char kHead[] =
      "half a line\rCR only\nLF only\n\r\r\nzero\0byte\r\n\xCF\xF0\xE8\xE2\xE5\xF2\r\n";
  // The array holds a zero byte in its middle, so the length comes from sizeof, less the
  // terminator.
  QByteArray stream(kHead, sizeof kHead - 1);
  stream += QByteArray(1500, 'A') + "\r\nafter the long one\r\nno end";
  // Each byte travels as a hex escape, LF as \x0a for example, because a command-line argument
  // cannot hold a zero byte. The cast to unsigned char keeps bytes above 0x7F from turning
  // negative.
  QByteArray escaped;
  for (const char c : stream)
    escaped += "\\x" + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
  ASSERT_EQ(
      capture.SimCtl({QStringLiteral("inject"), QStringLiteral("0"), QString::fromLatin1(escaped)})
          .Exit,
      0);
  // The eight are the three short lines, the one with the zero byte, the Windows-1251 one, the cut
  // one, the one after it and "no end". The last has no line end and is awaited before the signal,
  // so it must be recorded during the silence, not at the stop.
  ASSERT_TRUE(capture.WaitForRecords(file, recordsBefore + 8));
  capture.Signal(SIGTERM);
  ASSERT_EQ(capture.WaitForExit(), 0) << capture.Err().constData();

  // The reference goes through the desktop tool's cutting as well, from the same bytes the device
  // sent.
  const std::vector<QByteArray> lines = WindowLines(stream);
  ASSERT_EQ(lines.size(), 8u);
  const QByteArray window = WindowRecords(lines);
  EXPECT_EQ(Unstamped(ReadAll(file).mid(fileBefore)), Unstamped(window));
  EXPECT_EQ(Unstamped(capture.Out().mid(outBefore)), Unstamped(window));
  // Fixed expectations for the reference itself: a record stops at the zero byte, and 1022 of the
  // 1500 letters remain. Without them both sides could change together unnoticed.
  EXPECT_TRUE(Unstamped(window).contains("zero\r\n"));
  EXPECT_TRUE(Unstamped(window).contains(QByteArray(1022, 'A') + "\r\n"));
}

// --- Stops ------------------------------------------------------------------------

TEST_F(CaptureCliTest, sigtermMidStreamEndsWithTheStopExchangeAndTheLastLineInTheFile) {
  const QString file = File("stopped.txt");
  TCapture capture(Folder, kOneDevice);
  capture.Start({QStringLiteral("-o"), file, QStringLiteral("--stdout"), QStringLiteral("--raw")});
  ASSERT_TRUE(capture.WaitForControl());
  ASSERT_TRUE(capture.WaitForError(kPushDone));
  ASSERT_EQ(capture.SimCtl({QStringLiteral("rate"), QStringLiteral("1000")}).Exit, 0);
  // A hundred records make sure that the signal arrives in the middle of a running stream.
  ASSERT_TRUE(capture.WaitForRecords(file, 100));
  capture.Signal(SIGTERM);
  ASSERT_EQ(capture.WaitForExit(), 0) << capture.Err().constData();

  const TRecords records = SplitRecords(ReadAll(file), true);
  // No cut last record is allowed here, unlike after an unplug: a stop by signal has to leave the
  // final line whole.
  ExpectWholeConsecutiveRecords(records, capture.Started(), QDateTime::currentDateTime());
  // The last line delivered reached both outputs.
  const TRecords out = SplitRecords(capture.Out(), false);
  ASSERT_TRUE(out.Whole);
  EXPECT_EQ(Lines(out), Lines(records));
}

// The stop exchange itself, seen in the device's command log before the child ends:
// the reply delay holds the exchange open long enough to read the log.
TEST_F(CaptureCliTest, aSignalStopsTheDevicesOutputBeforeTheProgramEnds) {
  TCapture capture(Folder, kOneDevice);
  capture.Start({QStringLiteral("--raw")});
  ASSERT_TRUE(capture.WaitForControl());
  ASSERT_TRUE(capture.WaitForError(kPushDone));
  // The device will leave the stop command unanswered, which keeps the child alive long enough for
  // its log to be read.
  ASSERT_EQ(capture.SimCtl({QStringLiteral("silence"), QStringLiteral("DEV_STOP_DEBUG")}).Exit, 0);
  const QByteArray before = capture.Control("commands");
  // The start command must be the last one logged, so that whatever follows it comes from the
  // signal.
  ASSERT_TRUE(before.endsWith("DEV_START_DEBUG\n")) << before.constData();
  capture.Signal(SIGINT);
  // The unanswered stop keeps the run in its stop exchange for its 200 ms time-out:
  // the device's log is read until the program is gone.
  QByteArray after;
  // An empty answer means the control listener is gone. The loop keeps the last answer that was
  // not empty, which is the fullest log seen.
  for (QByteArray now = before; !now.isEmpty(); now = capture.Control("commands")) after = now;
  // Exactly one stop command is added, with no repeat after the missing reply, and the exit code
  // is still 0.
  EXPECT_EQ(after, before + "DEV_STOP_DEBUG\n");
  EXPECT_EQ(capture.WaitForExit(), 0) << capture.Err().constData();
}

TEST_F(CaptureCliTest, durationAndLineCountEndTheCaptureAsAsked) {
  TCapture timed(Folder, kOneDevice);
  timed.Start({QStringLiteral("--raw"), QStringLiteral("--duration"), QStringLiteral("1500ms")});
  ASSERT_EQ(timed.WaitForExit(), 0) << timed.Err().constData();
  const qint64 took = timed.Started().msecsTo(QDateTime::currentDateTime());
  // Only a lower bound is checked, because the measured time also includes the program's start and
  // its stop exchange.
  EXPECT_GE(took, 1500);
  EXPECT_FALSE(SplitRecords(timed.Out(), false).Items.empty());

  TCapture counted(Folder, kOneDevice);
  counted.Start({QStringLiteral("--raw"), QStringLiteral("--lines"), QStringLiteral("7")});
  ASSERT_EQ(counted.WaitForExit(), 0) << counted.Err().constData();
  // The count is exact: lines that arrive during the stop must not add to the seven.
  EXPECT_EQ(SplitRecords(counted.Out(), false).Items.size(), 7u);
}

// --- Rotation and a hard end -----------------------------------------------------

// The files the process holds open, by the names the system gives them.
QStringList OpenFiles(qint64 pid) {
  QStringList names;
  const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
  for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
    names << QFile::symLinkTarget(fds + QLatin1Char('/') + fd);
  }
  return names;
}

bool Holds(qint64 pid, const QString& path) {
  for (const QString& name : OpenFiles(pid)) {
    if (name.startsWith(path)) return true;
  }
  return false;
}

struct TRotationCase {
  const char* Name;
  bool Remove;  // removed rather than renamed
  bool Hangup;  // SIGHUP after the rename, as logrotate's postrotate sends it
};

// The file is held open between records and let go of when its name leads elsewhere:
// what was written before the rotation stays in the old file, what comes after goes
// to a new file under the name, each line once.
TEST_F(CaptureCliTest, aRotatedFileIsLetGoAndANewOneUnderItsNameTakesTheRecordsThatFollow) {
  const TRotationCase cases[] = {
      {"renamed", false, false}, {"renamed, then SIGHUP", false, true}, {"removed", true, false}};
  for (const TRotationCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString file = File("rotated.txt");
    const QString old = File("rotated.txt.1");
    QFile::remove(file);
    QFile::remove(old);
    TCapture capture(Folder, kOneDevice);
    capture.Start({QStringLiteral("-o"), file, QStringLiteral("--stdout"), QStringLiteral("--raw")});
    ASSERT_TRUE(capture.WaitForControl());
    ASSERT_TRUE(capture.WaitForError(kPushDone));
    ASSERT_EQ(capture.SimCtl({QStringLiteral("rate"), QStringLiteral("300")}).Exit, 0);
    ASSERT_TRUE(capture.WaitForRecords(file, 30));
    ASSERT_TRUE(Holds(capture.Pid(), file)) << OpenFiles(capture.Pid()).join(QLatin1Char(' ')).toStdString() << " " << file.toStdString();

    QByteArray before;
    if (c.Remove) {
      before = ReadAll(file);
      ASSERT_TRUE(QFile::remove(file));
    } else {
      ASSERT_TRUE(QFile::rename(file, old));
    }
    if (c.Hangup) {
      capture.Signal(SIGHUP);
      // Let go of at once, before any record is due.
      QDeadlineTimer deadline(2000);
      while (Holds(capture.Pid(), old) && !deadline.hasExpired()) QThread::msleep(5);
      EXPECT_FALSE(Holds(capture.Pid(), old));
    }
    ASSERT_TRUE(capture.WaitForRecords(file, 30)) << capture.Err().constData();
    // The old file is closed, renamed or deleted.
    EXPECT_FALSE(Holds(capture.Pid(), c.Remove ? file + QStringLiteral(" (deleted)") : old));
    EXPECT_TRUE(Holds(capture.Pid(), file));
    capture.Signal(SIGTERM);
    ASSERT_EQ(capture.WaitForExit(), 0) << capture.Err().constData();

    if (!c.Remove) before = ReadAll(old);
    const TRecords first = SplitRecords(before, true);
    const TRecords after = SplitRecords(ReadAll(file), true);
    ASSERT_FALSE(first.Items.empty());
    ASSERT_FALSE(after.Items.empty());
    if (!c.Remove) {
      // Nothing lost and nothing twice across the two files.
      TRecords both = first;
      both.Items.insert(both.Items.end(), after.Items.begin(), after.Items.end());
      ExpectWholeConsecutiveRecords(both, capture.Started(), QDateTime::currentDateTime());
      EXPECT_EQ(Lines(SplitRecords(capture.Out(), false)), Lines(both));
    } else {
      ExpectWholeConsecutiveRecords(after, capture.Started(), QDateTime::currentDateTime());
    }
  }
}

// SIGHUP reopens the file, except when it says that the terminal the capture runs on
// went away: then it stops, through the stop exchange, as it always has.
TEST_F(CaptureCliTest, aHangUpOfItsTerminalStillStopsTheCaptureCleanly) {
  const QString file = File("hung-up.txt");
  int master = -1;
  int slave = -1;
  char name[128] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);  // the child holding it would keep the line up
  TCapture capture(Folder, kOneDevice);
  // The terminal is the child's own: it leads a session, and the terminal it opens
  // first becomes the session's.
  const std::string node = name;
  capture.SetChildSetup([node] {
    ::setsid();
    const int tty = ::open(node.c_str(), O_RDWR);
    if (tty >= 0) ::dup2(tty, STDIN_FILENO);
  });
  capture.Start({QStringLiteral("-o"), file});
  ASSERT_TRUE(capture.WaitForControl());
  ASSERT_TRUE(capture.WaitForRecords(file, 5));
  capture.Signal(SIGHUP);  // a rotation's reload: the capture goes on
  const int before = static_cast<int>(SplitRecords(ReadAll(file), true).Items.size());
  ASSERT_TRUE(capture.WaitForRecords(file, before + 5)) << capture.Err().constData();
  ::close(master);  // the terminal hangs up
  EXPECT_EQ(capture.WaitForExit(), 0) << capture.Err().constData();
  ExpectWholeConsecutiveRecords(SplitRecords(ReadAll(file), true), capture.Started(),
                                QDateTime::currentDateTime());
}

// Nothing waits in the program between reads: once the device has sent its last
// line and the program has read it, a kill that gives it no chance to tidy up
// still finds every line in both outputs.
TEST_F(CaptureCliTest, aKilledCaptureHasEveryLineItReadInItsOutputs) {
  const QString file = File("killed.txt");
  const QString out = File("killed-out.txt");
  TCapture capture(Folder, kOneDevice);
  capture.SetStdoutFile(out);
  capture.Start({QStringLiteral("-o"), file, QStringLiteral("--stdout"), QStringLiteral("--raw")});
  ASSERT_TRUE(capture.WaitForControl());
  ASSERT_TRUE(capture.WaitForError(kPushDone));
  ASSERT_EQ(capture.SimCtl({QStringLiteral("rate"), QStringLiteral("1000")}).Exit, 0);
  ASSERT_TRUE(capture.WaitForRecords(file, 200));
  ASSERT_EQ(capture.SimCtl({QStringLiteral("output"), QStringLiteral("0"), QStringLiteral("off")})
                .Exit,
            0);
  // The device's queue drained, and a pass of the reader on since.
  long next = -1;
  QDeadlineTimer deadline(5000);
  for (;;) {
    const QByteArray status = capture.SimCtl({QStringLiteral("status"), QStringLiteral("0")}).Out;
    static const QRegularExpression queue(
        QStringLiteral("receive queue (\\d+) bytes.*next line (\\d+)"),
        QRegularExpression::DotMatchesEverythingOption);
    const auto match = queue.match(QString::fromLatin1(status));
    ASSERT_TRUE(match.hasMatch()) << status.constData();
    if (match.captured(1) == QStringLiteral("0")) {
      next = match.captured(2).toLong();
      break;
    }
    ASSERT_FALSE(deadline.hasExpired()) << status.constData();
    QThread::msleep(20);
  }
  QThread::msleep(300);
  capture.Signal(SIGKILL);
  EXPECT_EQ(capture.WaitForExit(), -1);

  const TRecords records = SplitRecords(ReadAll(file), true);
  ExpectWholeConsecutiveRecords(records, capture.Started(), QDateTime::currentDateTime());
  EXPECT_EQ(Seq(records.Items.back().Line), next - 1);
  EXPECT_EQ(Lines(SplitRecords(ReadAll(out), false)), Lines(records));
}

// --- Unplug -----------------------------------------------------------------------

TEST_F(CaptureCliTest, anUnplugWithoutResumeEndsWithTheLostDeviceCode) {
  const QString file = File("lost.txt");
  TCapture capture(Folder, kOneDevice);
  capture.Start({QStringLiteral("-o"), file});
  ASSERT_TRUE(capture.WaitForControl());
  // A few records first, so that the device is lost during a capture and not while the session is
  // being opened.
  ASSERT_TRUE(capture.WaitForRecords(file, 5));
  ASSERT_EQ(capture.SimCtl({QStringLiteral("unplug"), QStringLiteral("0")}).Exit, 0);
  EXPECT_EQ(capture.WaitForExit(), 5) << capture.Err().constData();
  EXPECT_TRUE(capture.Err().contains("device ZD000123 lost")) << capture.Err().constData();
  // The last record may be cut here, since the device can vanish in the middle of a line.
  ExpectWholeConsecutiveRecords(SplitRecords(ReadAll(file), true), capture.Started(),
                                QDateTime::currentDateTime(), true);
}

TEST_F(CaptureCliTest, withResumeOnlyTheSameDeviceIsTakenBackAndTheFileGoesOn) {
  const QString file = File("resumed.txt");
  TCapture capture(Folder, kOneDevice);
  capture.Start({QStringLiteral("-o"), file, QStringLiteral("--resume")});
  ASSERT_TRUE(capture.WaitForControl());
  ASSERT_EQ(capture.SimCtl({QStringLiteral("rate"), QStringLiteral("100")}).Exit, 0);
  ASSERT_TRUE(capture.WaitForRecords(file, 5));
  ASSERT_EQ(capture.SimCtl({QStringLiteral("unplug"), QStringLiteral("0")}).Exit, 0);
  // The loss must have been noticed before another device is added, or the wait below would prove
  // nothing.
  ASSERT_TRUE(capture.WaitForError("waiting for it")) << capture.Err().constData();

  // Another device is no stand-in for the lost one.
  ASSERT_EQ(capture
                .SimCtl({QStringLiteral("add"), QStringLiteral("Zephyrion WiFi Debug"),
                         QStringLiteral("ZD000777")})
                .Exit,
            0);
  // Waits the full 1.5 seconds for a message that must not come. The added device has the same
  // description, so the serial number alone tells the two apart.
  EXPECT_FALSE(capture.WaitForError("resumed", 1500)) << capture.Err().constData();
  // Counted while the lost device is away, so this number is also the index of the first record
  // after the replug.
  const qsizetype waited = SplitRecords(ReadAll(file), true).Items.size();

  ASSERT_EQ(capture.SimCtl({QStringLiteral("plug"), QStringLiteral("0")}).Exit, 0);
  ASSERT_TRUE(capture.WaitForError("device ZD000123 is back; session resumed"))
      << capture.Err().constData();
  // Twenty records beyond the gap give the second stretch enough lines for its order to be
  // checked.
  ASSERT_TRUE(capture.WaitForRecords(file, static_cast<int>(waited) + 20));
  capture.Signal(SIGTERM);
  ASSERT_EQ(capture.WaitForExit(), 0) << capture.Err().constData();

  const TRecords records = SplitRecords(ReadAll(file), true);
  ASSERT_TRUE(records.Whole);
  // Before the unplug and after the replug, each stretch in order; the unplug may
  // have cut the last line before it.
  const auto gap = static_cast<std::size_t>(waited);
  // The checks below reach back to record gap - 2 when the last one before the unplug was cut.
  ASSERT_GE(gap, 2u);
  const bool cut = Seq(records.Items[gap - 1].Line) < 0;
  const long firstAfter = Seq(records.Items[gap].Line);
  for (std::size_t i = 1; i < records.Items.size(); ++i) {
    // The number may jump at the gap, and a cut record has no number to compare. With a gap of 8
    // and a cut record 7, both are skipped and record 8 is held against record 6 after the loop.
    if (i == gap || (cut && i == gap - 1)) continue;
    EXPECT_EQ(Seq(records.Items[i].Line), Seq(records.Items[i - 1].Line) + 1) << i;
  }
  // The numbers go on rising over the gap, so the later records are no repeat of the earlier ones.
  EXPECT_GT(firstAfter, Seq(records.Items[cut ? gap - 2 : gap - 1].Line));
}

// --- Devices and sources ----------------------------------------------------------

TEST_F(CaptureCliTest, listAndSerialChooseAmongTheAttachedDevices) {
  // The serial numbers differ, and so do the descriptions, so the list shows which belongs to
  // which.
  const QString two =
      QStringLiteral("Zephyrion WiFi Debug:ZD000123;Zephyrion WiFi Debug B:ZD000200");
  TCapture list(Folder, two);
  list.Start({QStringLiteral("--list")});
  EXPECT_EQ(list.WaitForExit(), 0);
  EXPECT_EQ(list.Out(), "ZD000123\tZephyrion WiFi Debug\nZD000200\tZephyrion WiFi Debug B\n");

  TCapture second(Folder, two);
  second.Start({QStringLiteral("--serial"), QStringLiteral("ZD000200"), QStringLiteral("--raw")});
  ASSERT_TRUE(second.WaitForControl());
  ASSERT_TRUE(second.WaitForError(kPushDone)) << second.Err().constData();
  // Asked after the push is done, when the chosen device is surely open. The first device must
  // still be closed: choosing by serial number may not leave another one open.
  const QByteArray devices = second.SimCtl({QStringLiteral("list")}).Out;
  EXPECT_TRUE(devices.contains("0 plugged closed ZD000123")) << devices.constData();
  EXPECT_TRUE(devices.contains("1 plugged open ZD000200")) << devices.constData();
  second.Signal(SIGTERM);
  EXPECT_EQ(second.WaitForExit(), 0);

  TCapture missing(Folder, two);
  missing.Start({QStringLiteral("--serial"), QStringLiteral("ZD999999")});
  // A serial number that matches nothing ends with the same code as having no device at all.
  EXPECT_EQ(missing.WaitForExit(), 3);
  EXPECT_TRUE(missing.Err().contains("no device with serial number ZD999999"))
      << missing.Err().constData();
}

struct TSourcesCase {
  const char* Name;
  QStringList Args;
  QByteArrayList On;  // device flags sent ON; every other one OFF
};

TEST_F(CaptureCliTest, theSourceSetComesFromTheNamesTheSettingsFileOrTheWindowsDefaults) {
  const QString ini = File("Zelkora.ini");
  const QByteArray iniText =
      "[COMMON]\r\nAutoWrite=1\r\n[SOURCE]\r\nTCP=1\r\nDHCP=1\r\nWLN_DRIVER=0\r\n";
  {
    // The inner block closes the file, so its text is on disk before the mode changes and the
    // child reads it.
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(iniText);
  }
  ASSERT_EQ(::chmod(ini.toLocal8Bit().constData(), 0444), 0);
  // The names may be short or full, in either case and with spaces around them. In the settings
  // case DATA_SEND_DEBUG is on without a key in the file, as it is in the defaults, while
  // BGW_DRIVER_DEBUG, another default, is off with WLN_DRIVER=0 there.
  const TSourcesCase cases[] = {
      {"names",
       {QStringLiteral("--sources"), QStringLiteral("tcp, UDP_DEBUG,ARP")},
       {"ETHARP_DEBUG", "TCP_DEBUG", "UDP_DEBUG"}},
      {"settings",
       {QStringLiteral("--settings"), ini},
       {"TCP_DEBUG", "DHCP_DEBUG", "DATA_SEND_DEBUG"}},
      {"defaults", {}, {"BGW_DRIVER_DEBUG", "DATA_SEND_DEBUG"}},
  };
  for (const TSourcesCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCapture capture(Folder, kOneDevice);
    capture.Start(c.Args + QStringList{QStringLiteral("--raw")});
    ASSERT_TRUE(capture.WaitForControl());
    ASSERT_TRUE(capture.WaitForError(kPushDone)) << capture.Err().constData();
    // The command log is read before the signal, because the simulated device lives inside the
    // child and ends with it.
    const QByteArrayList commands = capture.SimCtl({QStringLiteral("commands")}).Out.split('\n');
    capture.Signal(SIGTERM);
    EXPECT_EQ(capture.WaitForExit(), 0);
    QByteArrayList changes;
    for (const QByteArray& command : commands) {
      // 13 is the length of "CHANGE_DEBUG:", which leaves the flag, an equals sign and ON or OFF.
      if (command.startsWith("CHANGE_DEBUG:")) changes << command.mid(13);
    }
    // The push names each source whether it is on or off, so the number of commands does not
    // depend on the chosen set.
    ASSERT_EQ(changes.size(), 30);
    for (const QByteArray& change : changes) {
      const QByteArray flag = change.left(change.indexOf('='));
      EXPECT_EQ(change.endsWith("=ON"), c.On.contains(flag)) << change.constData();
    }
  }
  EXPECT_EQ(ReadAll(ini), iniText);  // read only, never written
}

// --- Refusals ---------------------------------------------------------------------

struct TRefusal {
  const char* Name;
  QStringList Args;
  // The table expects 2 for bad arguments and 6 for an output that cannot be used.
  int Exit;
  const char* Says;
};

TEST_F(CaptureCliTest, badArgumentsAndUnusableOutputsAreRefusedWithNothingWritten) {
  // Named by the "raw to a file" case and checked after each one: a refusal must come before the
  // output file is created.
  const QString file = File("never.txt");
  const TRefusal cases[] = {
      {"unknown option", {QStringLiteral("--frobnicate")}, 2, "unknown option '--frobnicate'"},
      {"stray argument", {QStringLiteral("capture.txt")}, 2, "unexpected argument 'capture.txt'"},
      {"unknown source",
       {QStringLiteral("--sources"), QStringLiteral("TCP,FOO_DEBUG")},
       2,
       "unknown message source 'FOO_DEBUG'; known sources: TIMERS_DEBUG (TIMERS)"},
      {"no source", {QStringLiteral("--sources"), QStringLiteral(",")}, 2, "at least one name"},
      {"both sets",
       {QStringLiteral("--sources=TCP"), QStringLiteral("--settings=x.ini")},
       2,
       "either --sources or --settings"},
      {"missing settings", {QStringLiteral("--settings"), File("none.ini")}, 2, "does not exist"},
      {"bad duration",
       {QStringLiteral("--duration"), QStringLiteral("5x")},
       2,
       "bad duration '5x'"},
      {"zero lines", {QStringLiteral("--lines"), QStringLiteral("0")}, 2, "bad line count '0'"},
      {"value missing", {QStringLiteral("--serial")}, 2, "needs a serial number"},
      {"raw to a file",
       {QStringLiteral("--raw"), QStringLiteral("-o"), file},
       2,
       "--raw applies to standard output only"},
      {"missing folder",
       {QStringLiteral("-o"), File("no/such/folder/capture.txt")},
       6,
       "No such file or directory"},
      {"folder", {QStringLiteral("-o"), Folder.Path(QString())}, 6, "it is a folder"},
      {"device node", {QStringLiteral("-o"), QStringLiteral("/dev/null")}, 6, "not a regular file"},
  };
  for (const TRefusal& c : cases) {
    SCOPED_TRACE(c.Name);
    TCapture capture(Folder, kOneDevice);
    capture.Start(c.Args);
    // No signal is sent and no line count is awaited, so the program has to end by itself.
    EXPECT_EQ(capture.WaitForExit(), c.Exit);
    EXPECT_TRUE(capture.Err().contains(c.Says)) << capture.Err().constData();
    EXPECT_TRUE(capture.Out().isEmpty()) << capture.Out().constData();
    EXPECT_FALSE(QFile::exists(file));
    // The device was never listed, so its control listener never started.
    EXPECT_FALSE(QFile::exists(Folder.Path(QStringLiteral("sim.sock"))));
  }
}

TEST_F(CaptureCliTest, noDeviceAndNoDriverHaveCodesOfTheirOwn) {
  // An empty device string simulates a system with nothing attached.
  TCapture none(Folder, QString());
  none.Start({});
  EXPECT_EQ(none.WaitForExit(), 3);
  EXPECT_TRUE(none.Err().contains("no device found")) << none.Err().constData();

  // Built with false, this folder lacks the driver library, so loading it fails before the device
  // string can matter.
  const TProgramFolder bare(false);
  ASSERT_TRUE(bare.Ok());
  TCapture noDriver(bare, kOneDevice);
  noDriver.Start({});
  EXPECT_EQ(noDriver.WaitForExit(), 4);
  EXPECT_TRUE(noDriver.Err().contains("cannot load the driver library"))
      << noDriver.Err().constData();
}

// --- Failing writes ---------------------------------------------------------------

TEST_F(CaptureCliTest, aFullStandardOutputIsReportedAndTheCaptureGoesOn) {
  TCapture capture(Folder, kOneDevice);
  // /dev/full opens normally but fails each write with ENOSPC, so the loss shows up at the first
  // line and not at start-up.
  capture.SetStdoutFile(QStringLiteral("/dev/full"));
  capture.Start({QStringLiteral("--raw"), QStringLiteral("--lines"), QStringLiteral("10")});
  // Lines count towards --lines even when they could not be written; otherwise this run would not
  // reach ten and end.
  EXPECT_EQ(capture.WaitForExit(), 0) << capture.Err().constData();
  // Said once for the first loss, not for every line.
  EXPECT_EQ(capture.Err().count("<standard output>: нет места на диске"), 1)
      << capture.Err().constData();
}

TEST_F(CaptureCliTest, aFileSizeLimitIsReportedAndOnlyWholeRecordsStay) {
  const QString file = File("limited.txt");
  TCapture capture(Folder, kOneDevice);
  capture.SetChildSetup([] {
    // The hard limit is lowered along with the soft one, so the child cannot raise it again
    // without privileges.
    const rlimit limit{3000, 3000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  // 80 records reach 3000 bytes once they average more than 37.5 bytes; the stamp and line end
  // alone take 22.
  capture.Start({QStringLiteral("-o"), file, QStringLiteral("--lines"), QStringLiteral("80")});
  ASSERT_TRUE(capture.WaitForControl());
  ASSERT_TRUE(capture.WaitForError(kPushDone));
  ASSERT_EQ(capture.SimCtl({QStringLiteral("rate"), QStringLiteral("1000")}).Exit, 0);
  EXPECT_EQ(capture.WaitForExit(), 0) << capture.Err().constData();
  EXPECT_EQ(capture.Err().count("превышен допустимый размер файла"), 1)
      << capture.Err().constData();
  const QByteArray bytes = ReadAll(file);
  // The file may end below the limit, because a record that fits only in part is cut off again.
  // The records left must still run on by one from the first.
  EXPECT_LE(bytes.size(), 3000);
  ExpectWholeConsecutiveRecords(SplitRecords(bytes, true), capture.Started(),
                                QDateTime::currentDateTime());
}

}  // namespace

int main(int argc, char** argv) {
  // A main of its own keeps one QCoreApplication alive for the whole run, for the Qt classes that
  // need an application object.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
