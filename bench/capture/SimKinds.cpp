/*
 * Measures zephyrion-capture against a simulated device, with each measurement in a fresh
 * temporary folder and a fresh child process. TChild starts the program and sends zephyrion-simctl
 * commands through the same socket path; Backlog times how long a preloaded batch takes to reach
 * the output file, while LinkRate measures how far the file grows in a fixed time. Both read the
 * file size and CPU time after the setup commands, so start-up is not counted. RunSimKinds repeats
 * the four combinations and prints the medians.
 */
#include "SimKinds.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <vector>

#include "ProcStat.h"

namespace {

// With 40-byte lines this is 46080 / 40 = 1,152 lines per second, the unit of the "x link" column.
constexpr double kLinkBytesPerSecond = 46080.0;
constexpr int kLineBytes = 40;  // CR LF included
// The capture file puts a 20-byte time stamp before the line, so a record takes 60 bytes there
// against 39 in raw output. Expected file sizes and line counts are worked out from these two, so
// they must follow the program's output format exactly.
constexpr int kRecordBytes = 20 + kLineBytes;
constexpr int kRawBytes = kLineBytes - 1;  // LF only

struct TFigures {
  double LinesPerSecond = 0;
  double CpuMsPerMb = 0;
  bool Complete = false;
};

// The child's CPU time (user + system, all threads) in seconds.
double CpuSeconds(qint64 pid) {
  return static_cast<double>(ProcessCpuUs(static_cast<pid_t>(pid))) / 1e6;
}

// Owns the measured process and the socket path that its simctl commands share. It keeps a
// reference to the folder, so the QTemporaryDir must be declared before it: the child is then
// stopped before the folder is deleted.
class TChild {
 public:
  explicit TChild(const QTemporaryDir& dir) : FDir(dir) {
    FSocket = dir.filePath(QStringLiteral("sim.sock"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Starting from the bench's own environment, this variable is taken out so that a value set in
    // the calling shell does not reach the child.
    env.remove(QStringLiteral("ZEPHYRION_SIM_NO_CONTROL"));
    env.insert(QStringLiteral("ZEPHYRION_SIM_SOCKET"), FSocket);
    env.insert(QStringLiteral("ZEPHYRION_SIM_DEVICES"),
               QStringLiteral("Zephyrion WiFi Debug:ZD000123"));
    FProcess.setProcessEnvironment(env);
    FProcess.setStandardErrorFile(dir.filePath(QStringLiteral("stderr.txt")));
  }
  ~TChild() {
    if (FProcess.state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(FProcess.processId()), SIGTERM);
      // Allows 5 s for an orderly end after SIGTERM before killing; the second wait lets QProcess
      // collect the killed child, and returns at once when it has already ended.
      if (!FProcess.waitForFinished(5000)) FProcess.kill();
      FProcess.waitForFinished(5000);
    }
  }
  // Starts zephyrion-capture writing to `out`: as its capture file, or as its raw
  // standard output; true once its push is done.
  bool Start(bool raw, const QString& out) {
    const QString program =
        QCoreApplication::applicationDirPath() + QStringLiteral("/zephyrion-capture");
    const QStringList args =
        raw ? QStringList{QStringLiteral("--raw")} : QStringList{QStringLiteral("-o"), out};
    // In raw mode the file is filled through redirected standard output, so it must be set before
    // start().
    if (raw) FProcess.setStandardOutputFile(out);
    FProcess.start(program, args);
    if (!FProcess.waitForStarted(5000)) return false;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
      // Readiness is recognised by this text in the child's standard error. If the program's
      // message changes, Start gives up after 10 s and the measurement comes back incomplete with
      // zero figures.
      if (QFile(FDir.filePath(QStringLiteral("stderr.txt"))).size() > 0 &&
          ReadErr().contains("завершена успешно"))
        return true;
      QThread::msleep(20);
    }
    return false;
  }
  QByteArray ReadErr() const {
    QFile f(FDir.filePath(QStringLiteral("stderr.txt")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Runs one simctl process per command and waits for it, so commands take effect in the order
  // they are called as far as their exits show. A timeout or a non-zero exit code gives false.
  bool SimCtl(const QStringList& args) {
    QProcess simctl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZEPHYRION_SIM_SOCKET"), FSocket);
    simctl.setProcessEnvironment(env);
    simctl.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zephyrion-simctl"),
                 args);
    return simctl.waitForFinished(10000) && simctl.exitCode() == 0;
  }
  qint64 Pid() const { return FProcess.processId(); }

 private:
  const QTemporaryDir& FDir;
  QString FSocket;
  QProcess FProcess;
};

// Waits until `path` holds `bytes` bytes, or stops growing for 3 s.
bool WaitForSize(const QString& path, qint64 bytes) {
  qint64 last = -1;
  QElapsedTimer still;
  still.start();
  for (;;) {
    const qint64 size = QFileInfo(path).size();
    // More bytes than expected is a failure too, since the output then holds something besides the
    // batch.
    if (size >= bytes) return size == bytes;
    // Growth restarts the 3 s limit, so a slow but steady writer is not cut off.
    if (size != last) {
      last = size;
      still.restart();
    } else if (still.elapsed() > 3000) {
      return false;
    }
    QThread::msleep(5);
  }
}

TFigures Backlog(bool raw, std::uint32_t lines) {
  TFigures figures;
  QTemporaryDir dir;
  const QString out = dir.filePath(QStringLiteral("out.txt"));
  TChild child(dir);
  if (!child.Start(raw, out)) return figures;
  // The rate is set to 0 so that the preloaded batch is the sole source of lines, and the capacity
  // to twice its size: 1,000 lines ask for 80,000 bytes.
  if (!child.SimCtl({QStringLiteral("rate"), QStringLiteral("0"), QString::number(kLineBytes)}) ||
      !child.SimCtl({QStringLiteral("capacity"), QString::number(lines * kLineBytes * 2)})) {
    return figures;
  }
  QThread::msleep(300);  // anything still on its way is written first
  // Size and CPU time are taken as baselines here; the start-up output already in the file would
  // otherwise count towards the batch.
  const qint64 before = QFileInfo(out).size();
  const double cpu0 = CpuSeconds(child.Pid());
  QElapsedTimer clock;
  clock.start();
  if (!child.SimCtl({QStringLiteral("preload"), QString::number(lines)})) return figures;
  figures.Complete =
      WaitForSize(out, before + static_cast<qint64>(lines) * (raw ? kRawBytes : kRecordBytes));
  const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  const double cpu = CpuSeconds(child.Pid()) - cpu0;
  figures.LinesPerSecond = lines / seconds;
  // CPU time per megabyte of device lines, leaving out the time stamps so that both output forms
  // compare directly: 0.2 s for 100,000 lines (4 MB) is 50 ms per MB.
  figures.CpuMsPerMb = cpu * 1000.0 / (static_cast<double>(lines) * kLineBytes / 1e6);
  return figures;
}

TFigures LinkRate(bool raw, int seconds) {
  TFigures figures;
  QTemporaryDir dir;
  const QString out = dir.filePath(QStringLiteral("out.txt"));
  TChild child(dir);
  if (!child.Start(raw, out)) return figures;
  const double rate = kLinkBytesPerSecond / kLineBytes;
  // Requests twice the link's line rate, 2,304 lines per second, together with throttle. The
  // reported rate comes from the file's growth, not from this request.
  if (!child.SimCtl({QStringLiteral("rate"), QString::number(rate * 2), QString::number(kLineBytes),
                     QStringLiteral("throttle")})) {
    return figures;
  }
  QThread::msleep(500);
  const qint64 before = QFileInfo(out).size();
  const double cpu0 = CpuSeconds(child.Pid());
  QElapsedTimer clock;
  clock.start();
  QThread::msleep(static_cast<unsigned long>(seconds) * 1000);
  const qint64 after = QFileInfo(out).size();
  const double cpu = CpuSeconds(child.Pid()) - cpu0;
  const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  // May be fractional, as a size reading can fall in the middle of a record.
  const double lines = static_cast<double>(after - before) / (raw ? kRawBytes : kRecordBytes);
  figures.LinesPerSecond = lines / elapsed;
  figures.CpuMsPerMb = cpu * 1000.0 / (lines * kLineBytes / 1e6);
  // Means here that the stretch was measured; unlike Backlog, no expected size is checked.
  figures.Complete = true;
  return figures;
}

}  // namespace

void RunSimKinds(std::uint32_t lines, int seconds, int rounds) {
  struct TKind {
    const char* Name;
    bool Raw;
    bool Backlog;
    std::vector<double> Rate, Cpu;
    int Incomplete = 0;
  };
  std::vector<TKind> kinds = {{"backlog, capture file", false, true, {}, {}},
                              {"backlog, raw stdout", true, true, {}, {}},
                              {"link rate, capture file", false, false, {}, {}},
                              {"link rate, raw stdout", true, false, {}, {}}};
  for (int round = 0; round < rounds; ++round) {
    // The kinds alternate within a round, so a slow drift in machine load touches them all instead
    // of one.
    for (TKind& kind : kinds) {
      const TFigures f = kind.Backlog ? Backlog(kind.Raw, lines) : LinkRate(kind.Raw, seconds);
      if (!f.Complete) ++kind.Incomplete;
      // Incomplete runs enter the medians too, with zeros if set-up failed, which is why the
      // summary flags them.
      kind.Rate.push_back(f.LinesPerSecond);
      kind.Cpu.push_back(f.CpuMsPerMb);
      std::printf("  round %d, %-24s %9.0f lines/s (%5.1fx link)  %7.0f ms CPU per MB%s\n",
                  round + 1, kind.Name, f.LinesPerSecond,
                  f.LinesPerSecond / (kLinkBytesPerSecond / kLineBytes), f.CpuMsPerMb,
                  f.Complete ? "" : "  (INCOMPLETE: lines missing)");
      std::fflush(stdout);
    }
  }
  std::printf("median of %d rounds:\n", rounds);
  for (const TKind& kind : kinds) {
    const double rate = Median(kind.Rate);
    std::printf("  %-24s %9.0f lines/s (%5.1fx link)  %7.0f ms CPU per MB%s\n", kind.Name, rate,
                rate / (kLinkBytesPerSecond / kLineBytes), Median(kind.Cpu),
                kind.Incomplete ? "  (some rounds incomplete)" : "");
  }
}
