/*
 * Launches a program as a child process against a simulated device, gathers what it writes, and
 * computes reference results to hold that output against. TProgramFolder supplies the temporary
 * folder and must outlive the TCapture started from it, since the program and the socket path lie
 * inside. A TCapture is set up first, then started. Its waiting methods poll and call Drain, which
 * moves the child's output into FOut and FErr without needing an event loop. WindowRecords and
 * WindowLines run the reader and framer classes inside the calling process instead.
 */
#include "CaptureRig.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>
#include <cstring>

#include "capture/LineFramer.h"
#include "capture/ReadThread.h"

namespace capturerig {

namespace {

// The desktop tool's side of a session, as far as its line sink asks: file only,
// capture on, into `FileName`.
class TWindowHost : public QObject, public TSessionHost {
 public:
  TDeviceLink Link;
  TSourceSet Sources{};
  QString FileName;
  QStringList Log;
  TDeviceLink& SessionLink() override { return Link; }
  const TSourceSet& SessionSources() override { return Sources; }
  void AddLogLine(const QString& line) override { Log << line; }
  bool WriteOnlyFile() override { return true; }
  bool AutoWriteFile() override { return true; }
  QString CaptureFileName() override { return FileName; }
  void StepFailed(const QString&) override {}
};

}  // namespace

// Each early return leaves FOk false, so callers check Ok() before using the folder.
TProgramFolder::TProgramFolder(bool withDriver) {
  if (!FDir.isValid()) return;
  if (!QFile::copy(QStringLiteral(CAPTURE_PROGRAM), Program())) return;
  if (withDriver && !QFile::link(QStringLiteral(ZEPHYRION_SIM_LIBRARY),
                                 FDir.filePath(QStringLiteral("libftd2xx.so")))) {
    return;
  }
  FOk = true;
}

TCapture::TCapture(const TProgramFolder& folder, const QString& devices) {
  FProcess.setProgram(folder.Program());
  FSocket = folder.Path(QStringLiteral("sim.sock"));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The child inherits the caller's environment, so a setting left there must be taken out
  // explicitly.
  env.remove(QStringLiteral("ZEPHYRION_SIM_NO_CONTROL"));
  env.insert(QStringLiteral("ZEPHYRION_SIM_SOCKET"), FSocket);
  env.insert(QStringLiteral("ZEPHYRION_SIM_DEVICES"), devices);
  FProcess.setProcessEnvironment(env);
}

TCapture::~TCapture() {
  if (FProcess.state() != QProcess::NotRunning) {
    FProcess.kill();
    FProcess.waitForFinished(5000);
  }
}

// Must be called before Start, because the modifier runs during the launch. It executes in the
// forked child, where only async-signal-safe calls are allowed.
void TCapture::SetChildSetup(std::function<void()> setup) {
  FProcess.setChildProcessModifier(std::move(setup));
}

void TCapture::Start(const QStringList& args) {
  FProcess.setArguments(args);
  // Taken before the launch, so the child cannot have begun earlier than this time.
  FStarted = QDateTime::currentDateTime();
  FProcess.start();
  FProcess.waitForStarted(5000);
}

void TCapture::Drain() {
  // Waits at most 10 ms for standard output; the result is ignored because both channels are
  // emptied either way.
  FProcess.waitForReadyRead(10);
  FOut += FProcess.readAllStandardOutput();
  FErr += FProcess.readAllStandardError();
}

bool TCapture::WaitForError(const QByteArray& text, int ms) {
  QDeadlineTimer deadline(ms);
  while (!FErr.contains(text)) {
    if (deadline.hasExpired() || FProcess.state() == QProcess::NotRunning) {
      // One last collection, so text written just before the exit or the deadline still counts.
      Drain();
      return FErr.contains(text);
    }
    Drain();
  }
  return true;
}

TSimCtl TCapture::SimCtl(const QStringList& args) {
  QProcess simctl;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ZEPHYRION_SIM_SOCKET"), FSocket);
  simctl.setProcessEnvironment(env);
  simctl.start(QStringLiteral(ZSIM_SIMCTL_FILE), args);
  TSimCtl result;
  // On a failed start or after 10 seconds the default result goes back: Exit -1 and Out empty.
  if (!simctl.waitForFinished(10000)) return result;
  result.Exit = simctl.exitStatus() == QProcess::NormalExit ? simctl.exitCode() : -1;
  result.Out = simctl.readAllStandardOutput() + simctl.readAllStandardError();
  return result;
}

QByteArray TCapture::Control(const QByteArray& command) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = FSocket.toLocal8Bit();
  // The path must leave room for its terminating zero: with a 108-byte sun_path, 107 bytes is the
  // longest accepted. The copy below takes size + 1 bytes to include that zero.
  if (static_cast<std::size_t>(path.size()) >= sizeof address.sun_path) return {};
  std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()) + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  QByteArray answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const QByteArray request = command + "\n";
    // A program that ends right after the connect leaves a closed peer: the send then
    // fails instead of ending this process with SIGPIPE.
    if (::send(fd, request.constData(), static_cast<std::size_t>(request.size()), MSG_NOSIGNAL) ==
        request.size()) {
      char chunk[4096];
      // The end of the answer is marked by the peer closing the connection, so reading goes on
      // until read returns 0 or fails.
      for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) answer.append(chunk, n);
    }
  }
  ::close(fd);
  // The answer's last line says "ok" (or what went wrong).
  if (answer.endsWith("ok\n")) answer.chop(3);
  return answer;
}

bool TCapture::WaitForControl(int ms) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    if (SimCtl({QStringLiteral("list")}).Exit == 0) return true;
    Drain();
  }
  return false;
}

bool TCapture::WaitForRecords(const QString& file, int records, int ms) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    // Only finished records count, as each is recognised by its CR LF. A file that does not exist
    // yet reads as empty and is simply polled again.
    if (ReadAll(file).count("\r\n") >= records) return true;
    Drain();
  }
  return false;
}

void TCapture::Signal(int signal) {
  ::kill(static_cast<pid_t>(FProcess.processId()), signal);
}

int TCapture::WaitForExit(int ms) {
  QDeadlineTimer deadline(ms);
  while (FProcess.state() != QProcess::NotRunning && !deadline.hasExpired()) {
    Drain();
    FProcess.waitForFinished(20);
  }
  // Picks up output that arrived between the loop's last Drain and the exit.
  Drain();
  if (FProcess.state() != QProcess::NotRunning) return -1;
  return FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1;
}

TRecords SplitRecords(const QByteArray& bytes, bool stamped) {
  TRecords records;
  const QByteArray end = stamped ? QByteArray("\r\n") : QByteArray("\n");
  qsizetype from = 0;
  // Input that stops exactly at a line end adds no empty record, and empty input gives no records
  // with Whole still true. Unstamped "a\n\nb" gives "a", "" and "b", with Whole false.
  while (from < bytes.size()) {
    const qsizetype at = bytes.indexOf(end, from);
    const QByteArray piece = bytes.mid(from, at < 0 ? -1 : at - from);
    TRecord record;
    // The date, a space and the time fill 10 + 1 + 8 = 19 bytes, so index 19 holds either the
    // closing space (20 bytes in all) or the dot before three digits and a space (24). A piece
    // shorter than its stamp goes wholly into Stamp and leaves Line empty.
    if (stamped) {
      // "DD-MM-YYYY HH:NN:SS " or with milliseconds "DD-MM-YYYY HH:NN:SS.zzz ".
      const qsizetype stamp = piece.size() >= 24 && piece[19] == '.' ? 24 : 20;
      record.Stamp = piece.left(stamp);
      record.Line = piece.mid(stamp);
    } else {
      record.Line = piece;
    }
    records.Items.push_back(record);
    if (at < 0) {
      records.Whole = false;
      break;
    }
    from = at + end.size();
  }
  return records;
}

QByteArray WindowRecords(const std::vector<QByteArray>& lines) {
  QTemporaryDir dir;
  TWindowHost host;
  host.FileName = dir.filePath(QStringLiteral("window.txt"));
  {
    // The inner scope destroys the reader before the file is read back.
    TReadProcess reader(true, host, &host);
    for (const QByteArray& line : lines) {
      // Longer lines are cut to kMaxLineLength, and the zero goes behind the last byte copied, so
      // FLine needs one byte more than that.
      const auto n = std::min<std::size_t>(static_cast<std::size_t>(line.size()), kMaxLineLength);
      std::memcpy(reader.FLine, line.constData(), n);
      reader.FLine[n] = '\0';
      reader.DeliverLine();
    }
  }
  return ReadAll(host.FileName);
}

std::vector<QByteArray> WindowLines(const QByteArray& stream) {
  std::vector<QByteArray> lines;
  TLineFramer framer;
  const auto sink = [&](const char* line, std::size_t length) {
    // Copies the bytes, so the result does not depend on the framer's memory.
    lines.emplace_back(line, static_cast<qsizetype>(length));
  };
  framer.Scan(reinterpret_cast<const std::uint8_t*>(stream.constData()),
              static_cast<std::size_t>(stream.size()), sink);
  // Delivers a last line that has no line end; Scan must have taken the whole stream first.
  framer.Flush(sink);
  return lines;
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  // A file that cannot be opened and an empty one give the same result. Without the Text flag, CR
  // LF pairs arrive unchanged, which the record counting and splitting rely on.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

}  // namespace capturerig
