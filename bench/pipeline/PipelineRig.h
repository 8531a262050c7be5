// The streaming pipeline set up for measuring: the simulated device, the reader
// thread, the hand-over, the log view and the capture file, driven the way a
// user drives them (the connect button on a shown main window), or a bare
// session host whose steps do nothing, as the reference. The window can also
// reach the device through the tty driver, the device behind a pseudo-terminal.
#pragma once

#include <sys/types.h>

#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "capture/ReadThread.h"
#include "device/DriverBinding.h"
#include "ui/MainForm.h"

// Watches the lines handed to the log: counts the device's debug lines, checks
// that their sequence numbers come once each and in order, and can keep the
// moment each one was delivered.
class TDeliveryProbe {
 public:
  // A line of the program's own (the push's progress).
  void Seen(const QString& line);
  // A line as the device sent it.
  void SeenDevice(const char* line, std::size_t length);

  // Quits `loop` when the line with this sequence number is delivered.
  void StopAt(std::int64_t seq, QEventLoop* loop) {
    FStopSeq = seq;
    FLoop = loop;
  }

  // The push is over: it said so, or lines flow after it began.
  bool Streaming() const { return PushDone || LinesAfterPush; }

  bool PushBegun = false;
  bool PushDone = false;
  bool LinesAfterPush = false;
  bool Record = false;           // keep (sequence number, delivery time) per line
  std::int64_t Count = 0;        // debug lines delivered
  // From the push's success line on (the lines before it are the previous set's,
  // and the push throws away what waited then):
  std::int64_t FirstSeq = -1;    // sequence number of the first one
  std::int64_t LastSeq = -1;     // sequence number of the last one
  std::int64_t OutOfOrder = 0;   // lines whose number does not follow the one before
  std::int64_t StoppedAtUs = 0;  // simulator clock when the stop line came
  std::vector<std::pair<std::uint32_t, std::int64_t>> Deliveries;

 private:
  void Counted(std::int64_t seq);
  std::int64_t FStopSeq = -1;
  QEventLoop* FLoop = nullptr;
};

// Runs the event loop until the probe has seen line `seq`, at most timeoutMs.
bool RunUntilSeq(TDeliveryProbe& probe, std::int64_t seq, int timeoutMs);
// Runs the event loop until `done` holds, checking every few milliseconds.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs);
// Shows a log view at the main window's log size and waits until it is on screen.
bool ShowLogView(TLogView& view);
// Runs the event loop until the view's document has no scan running or waiting
// (filter, find, indexing), at most timeoutMs.
bool WaitForScans(TCaptureView& view, int timeoutMs);
// Runs the event loop for this long.
void RunFor(int ms);

// A 10 ms timer on the GUI thread recording how late its ticks come, and how
// much of the worst interval the GUI thread spent running (the rest it waited:
// for the CPU, or for the display server).
class TTimerWatch : public QObject {
 public:
  TTimerWatch();
  void Start();
  void Stop() { FTimer.stop(); }
  double WorstLateMs() const { return static_cast<double>(FWorstLateUs) / 1000.0; }
  double WorstBusyMs() const { return static_cast<double>(FWorstBusyUs) / 1000.0; }
  std::int64_t Ticks() const { return FTicks; }

 private:
  void Tick();
  QTimer FTimer;
  std::int64_t FLastUs = 0;
  std::int64_t FLastCpuUs = 0;
  std::int64_t FWorstLateUs = 0;
  std::int64_t FWorstBusyUs = 0;
  std::int64_t FTicks = 0;
};

// The main window with the log probed on its way in; everything else is the
// window's own. The device's lines come as bytes, the window's own as text.
class TBenchForm : public TMainForm {
 public:
  TDeliveryProbe Probe;

 protected:
  void AddLogLine(const QString& line) override {
    Probe.Seen(line);
    TMainForm::AddLogLine(line);
  }
  void AddDeviceLine(const char* line, std::size_t length) override {
    Probe.SeenDevice(line, length);
    TMainForm::AddDeviceLine(line, length);
  }
};

// Which driver the program finds beside itself.
enum class TBackend {
  Sim,  // the simulated driver, the device inside it
  Tty,  // the tty driver; the simulated device behind a bridge and a pseudo-terminal
};
const char* BackendName(TBackend backend);
// False where this build has no tty test bed.
bool BackendAvailable(TBackend backend);

// A program folder with the driver beside it and one simulated device.
class TProgramFolder {
 public:
  explicit TProgramFolder(TBackend backend = TBackend::Sim);
  bool Ok() const { return FOk; }
  std::string Path() const;
  QString File(const char* name) const;
  int Dev = -1;

 private:
  QTemporaryDir FDir;
  bool FOk = false;
};

// A shown main window running a session started with its connect button.
class TFormRig {
 public:
  // capture: automatic saving on, to a file in the program folder.
  explicit TFormRig(bool capture, TBackend backend = TBackend::Sim);
  ~TFormRig();
  // Shows the window, waits for the device, clicks connect and waits for the push.
  bool Start();
  // Clicks connect again and waits until the reader has ended.
  bool Stop();

  TBenchForm& Form() { return *FForm; }
  TDeliveryProbe& Probe() { return FForm->Probe; }
  int Dev() const { return FFolder.Dev; }
  QString CapturePath() const { return FCapturePath; }

 private:
  TProgramFolder FFolder;
  std::unique_ptr<TBenchForm> FForm;
  bool FCapture;
  QString FCapturePath;
};

// A session whose steps do nothing: the reader and the hand-over alone.
class TBareRig : public QObject, public TSessionHost {
 public:
  TBareRig();
  ~TBareRig() override;
  bool Start();
  bool Stop();

  TDeliveryProbe& Probe() { return FProbe; }
  int Dev() const { return FFolder.Dev; }

  TDeviceLink& SessionLink() override { return FLink; }
  const TSourceSet& SessionSources() override { return FSources; }
  void AddLogLine(const QString& line) override { FProbe.Seen(line); }
  bool WriteOnlyFile() override { return false; }
  bool AutoWriteFile() override { return false; }
  QString CaptureFileName() override { return {}; }
  void StepFailed(const QString& message) override;

 private:
  TProgramFolder FFolder;
  std::unique_ptr<TDriverModule> FDriver;
  TDeviceLink FLink;
  TSourceSet FSources{};
  TDeliveryProbe FProbe;
  TReadProcess* FReader = nullptr;
};

// Every record must read "DD-MM-YYYY HH:NN:SS SSSSSSSS [...", and every sequence
// number from first to first + count - 1 must be there exactly once: "verified", or
// what was wrong. With `others`, records before `first` (the lines delivered before
// the push) and stamped records of other text are counted there instead of as
// foreign or malformed.
QString VerifyCapture(const QString& path, std::int64_t first, std::uint32_t count,
                      std::int64_t* others = nullptr);

// Resident memory of this process in MiB (VmRSS).
double ResidentMb();
// The most this process has been resident, in MiB (VmHWM).
double ProcessPeakMb();
// CPU time of the calling thread in microseconds.
std::int64_t ThreadCpuUs();
// CPU time of a thread of this process, by its id; -1 when it is gone.
std::int64_t ThreadCpuUs(pid_t tid);
// CPU time of the whole process in microseconds.
std::int64_t ProcessCpuUs();
// The id of the thread of this process with this name; -1 when there is none.
pid_t FindThread(const char* name);
