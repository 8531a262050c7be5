// zephyrion-capture as a rig runs it: the program in a folder of its own with the
// simulated device's library beside it, started as a child process, the device
// steered from outside through zephyrion-simctl and the child's control socket.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <string>
#include <vector>

namespace capturerig {

// A folder holding a copy of the program (it looks for its driver beside its real
// path, so a link would not do) and, unless `withDriver` is false, the simulated
// driver beside it.
class TProgramFolder {
 public:
  explicit TProgramFolder(bool withDriver = true);
  QString Program() const { return FDir.filePath(QStringLiteral("zephyrion-capture")); }
  QString Path(const QString& name) const { return FDir.filePath(name); }
  bool Ok() const { return FOk; }

 private:
  QTemporaryDir FDir;
  bool FOk = false;
};

struct TSimCtl {
  int Exit = -1;
  QByteArray Out;
};

class TCapture {
 public:
  // `devices`: the simulator's start scenario (ZEPHYRION_SIM_DEVICES).
  TCapture(const TProgramFolder& folder, const QString& devices);
  ~TCapture();

  void Start(const QStringList& args);
  // Runs `setup` in the child between its fork and its exec.
  void SetChildSetup(std::function<void()> setup);
  // Standard output goes to this file instead of a pipe.
  void SetStdoutFile(const QString& path) { FProcess.setStandardOutputFile(path); }

  // Waits until standard error holds `text` (or the time is up).
  bool WaitForError(const QByteArray& text, int ms = 10000);
  // Waits until the device's control listener answers and returns simctl's answer.
  TSimCtl SimCtl(const QStringList& args);
  bool WaitForControl(int ms = 10000);
  // One request straight to the control socket, without starting simctl: fast enough
  // to watch the device during the program's last 200 ms. Empty when not reached;
  // without simctl's closing "ok" line.
  QByteArray Control(const QByteArray& command);
  // Waits until the capture file holds at least `records` records.
  bool WaitForRecords(const QString& file, int records, int ms = 10000);
  void Signal(int signal);
  qint64 Pid() const { return FProcess.processId(); }
  // The exit code, or -1 when the program did not end in time or ended by a signal.
  int WaitForExit(int ms = 15000);

  // Collects what the program wrote so far.
  void Drain();
  QByteArray Out() const { return FOut; }
  QByteArray Err() const { return FErr; }
  QDateTime Started() const { return FStarted; }

 private:
  QProcess FProcess;
  QString FSocket;
  QByteArray FOut;
  QByteArray FErr;
  QDateTime FStarted;
};

// A record: the 20-byte stamp and the line.
struct TRecord {
  QByteArray Stamp;
  QByteArray Line;
};

// Splits records ending in CR LF (or bare lines ending in LF when `stamped` is
// false). A piece left after the last line end is returned as a record of its own
// with `Whole` false.
struct TRecords {
  std::vector<TRecord> Items;
  bool Whole = true;
};
TRecords SplitRecords(const QByteArray& bytes, bool stamped);

// The bytes the desktop tool's line sink writes to its capture file for these lines.
QByteArray WindowRecords(const std::vector<QByteArray>& lines);
// The lines the desktop tool's reader cuts from this stream (a last line without its
// end included, as a session's end delivers it).
std::vector<QByteArray> WindowLines(const QByteArray& stream);

QByteArray ReadAll(const QString& path);

}  // namespace capturerig
