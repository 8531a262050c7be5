/*
 * Sets up benchmark sessions, drives them through Qt's event loop and measures the process around
 * them. A rig makes a program folder with a linked driver, starts a session, and waits until its
 * probe, fed with each line on its way to the log, reports streaming. The waits run nested event
 * loops, so the window, timers and hand-overs go on being served while a caller blocks. Failure
 * comes back as false, -1 or a describing text, with session trouble also printed to stderr. The
 * capture check and the CPU and memory readings stand apart from the rigs and work on files and
 * the kernel's figures.
 */
#include "PipelineRig.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include "ZephyrionSim.h"
#include "protocol/MessageSources.h"
#include "ui/Dialogs.h"
#include "ui/Globals.h"
#include "ui/SaveDialog.h"

#ifdef ZEPHYRION_TTY_BACKEND
#include "DeviceBed.h"
#endif

namespace {

// Both texts are compared whole with the program's log lines. If the wording there changes, the
// probe no longer notices the push, Streaming() stays false and Start() runs into its timeout.
const QString kPushBegins = QStringLiteral("Установка источников сообщений...");
const QString kPushDone = QStringLiteral("Установка источников сообщений завершена успешно");
constexpr int kSetupTimeoutMs = 15000;

bool Failed(const char* why) {
  std::fprintf(stderr, "bench_pipeline: %s\n", why);
  return false;
}

// The 8-digit sequence number that begins every line of the device's stream.
template <typename Char>
std::int64_t SequenceOf(const Char* line, std::size_t n) {
  // The length test comes first because it guards the reads up to line[9]. "00000042 [" gives 42;
  // any other shape gives -1, which callers take as "not a device line".
  if (n < 10 || line[8] != Char(' ') || line[9] != Char('[')) return -1;
  std::int64_t seq = 0;
  for (int i = 0; i < 8; ++i) {
    // One character type serves both bytes and UTF-16. A negative char turns into a large value
    // here and fails the digit test.
    const auto c = static_cast<char16_t>(line[i]);
    if (c < u'0' || c > u'9') return -1;
    seq = seq * 10 + (c - u'0');
  }
  return seq;
}

}  // namespace

void TDeliveryProbe::Seen(const QString& line) {
  const std::int64_t seq = SequenceOf(line.utf16(), static_cast<std::size_t>(line.size()));
  if (seq >= 0) {
    Counted(seq);
    return;
  }
  if (line == kPushBegins) PushBegun = true;
  if (line == kPushDone) {
    PushDone = true;
    // The order check starts afresh, so the jump from the old set's numbers is not an error: after
    // 10, 11, this line and then 500, FirstSeq is 500 and OutOfOrder 0. Count and Deliveries keep
    // the earlier lines.
    FirstSeq = LastSeq = -1;
    OutOfOrder = 0;
  }
}

void TDeliveryProbe::SeenDevice(const char* line, std::size_t length) {
  const std::int64_t seq = SequenceOf(line, length);
  if (seq >= 0) Counted(seq);
}

void TDeliveryProbe::Counted(std::int64_t seq) {
  if (PushBegun) LinesAfterPush = true;
  if (FirstSeq < 0) FirstSeq = seq;
  // Counts breaks in the order, not lines lost: 5, 9, 10 adds one, whereas the swap in 5, 7, 6, 8
  // adds three. A repeated number adds one as well.
  if (LastSeq >= 0 && seq != LastSeq + 1) ++OutOfOrder;
  LastSeq = seq;
  ++Count;
  // Eight digits reach at most 99999999, so 32 bits hold every sequence number.
  if (Record) Deliveries.emplace_back(static_cast<std::uint32_t>(seq), zsim_now_us());
  // Only the exact number stops the loop. If that line is lost, later ones do not quit it and the
  // caller's timeout has to. The disarmed value -1 cannot match, since seq is never negative here.
  if (seq == FStopSeq && FLoop != nullptr) {
    StoppedAtUs = zsim_now_us();
    FLoop->quit();
  }
}

bool RunUntilSeq(TDeliveryProbe& probe, std::int64_t seq, int timeoutMs) {
  // StoppedAtUs is left as it was when the line has already passed.
  if (probe.LastSeq >= seq) return true;
  QEventLoop loop;
  probe.StopAt(seq, &loop);
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  loop.exec();
  // The loop is a local, so the probe must let go of it before returning; a later line with this
  // number would otherwise quit a destroyed loop.
  probe.StopAt(-1, nullptr);
  return probe.LastSeq >= seq;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  if (done()) return true;
  QEventLoop loop;
  QTimer check;
  QElapsedTimer clock;
  clock.start();
  // The condition is tested before the clock, and once more after the loop, so it is called many
  // times and must bear that without side effects.
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done() || clock.elapsed() > timeoutMs) loop.quit();
  });
  check.start(5);
  loop.exec();
  return done();
}

void RunFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

TTimerWatch::TTimerWatch() {
  FTimer.setTimerType(Qt::PreciseTimer);
  FTimer.setInterval(10);
  connect(&FTimer, &QTimer::timeout, this, &TTimerWatch::Tick);
}

void TTimerWatch::Start() {
  // Fresh starting points keep the pause between a Stop() and this Start() from counting as a late
  // tick. Call it on the thread that runs the timer, as the CPU clock read here is the calling
  // thread's.
  FLastUs = zsim_now_us();
  FLastCpuUs = ThreadCpuUs();
  FWorstLateUs = 0;
  FWorstBusyUs = 0;
  FTicks = 0;
  FTimer.start();
}

void TTimerWatch::Tick() {
  const std::int64_t now = zsim_now_us();
  const std::int64_t cpu = ThreadCpuUs();
  // The 10000 is the timer's interval in microseconds and must change with it. Ticks 25 ms apart
  // are 15 ms late, and the busy time kept is the CPU used in those same 25 ms, not the largest
  // seen in any interval.
  if (now - FLastUs - 10000 > FWorstLateUs) {
    FWorstLateUs = now - FLastUs - 10000;
    FWorstBusyUs = cpu - FLastCpuUs;
  }
  FLastUs = now;
  FLastCpuUs = cpu;
  ++FTicks;
}

// ---- Program folder

const char* BackendName(TBackend backend) {
  return backend == TBackend::Tty ? "tty driver" : "simulated driver";
}

bool BackendAvailable(TBackend backend) {
#ifdef ZEPHYRION_TTY_BACKEND
  (void)backend;
  return true;
#else
  return backend == TBackend::Sim;
#endif
}

TProgramFolder::TProgramFolder(TBackend backend) {
  QString library = QStringLiteral(ZEPHYRION_SIM_LIBRARY);
#ifdef ZEPHYRION_TTY_BACKEND
  // No bridge of an earlier run stays behind.
  devbed::Reset();
  if (backend == TBackend::Tty) {
    Dev = devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    library = QString::fromStdString(devbed::DriverLibrary());
  }
#endif
  if (backend == TBackend::Sim) {
    zsim_reset();
    zsim_clear_devices();
    Dev = zsim_add_device("Zephyrion WiFi Debug", "ZD000123");
  }
  // The backend is chosen by what this link points to; the program finds the same file name either
  // way. Dev is still -1 if no branch above added a device, and then no link is made and Ok() is
  // false.
  FOk = Dev >= 0 && FDir.isValid() && QFile::link(library, File("libftd2xx.so"));
  QFile ini(File("Zelkora.ini"));
  FOk = FOk && ini.open(QIODevice::WriteOnly) && ini.write("[COMMON]\nAutoFind=1\n") > 0;
}

std::string TProgramFolder::Path() const {
  return QDir(FDir.path()).absolutePath().toStdString() + "/";
}

QString TProgramFolder::File(const char* name) const {
  return FDir.filePath(QString::fromLatin1(name));
}

// ---- Main window

TFormRig::TFormRig(bool capture, TBackend backend) : FFolder(backend), FCapture(capture) {
  SetMessageBoxHook([](const TMessageBoxCall& call) {
    std::fprintf(stderr, "message box: %s\n", qPrintable(call.Text));
  });
  SetExceptionHook(
      [](const QString& message) { std::fprintf(stderr, "exception: %s\n", qPrintable(message)); });
  FCapturePath = FFolder.File("capture.txt");
}

TFormRig::~TFormRig() {
  // Stop() clicks the form's button, so it must come before the form goes. The hooks are taken off
  // last, which keeps messages raised during the teardown on stderr.
  if (ReadProcess != nullptr) Stop();
  if (FForm) FForm->close();
  FForm.reset();
  MainForm = nullptr;
  TSaveDialog::SetExecuteHook(nullptr);
  SetMessageBoxHook(nullptr);
  SetExceptionHook(nullptr);
}

bool TFormRig::Start() {
  if (!FFolder.Ok()) return Failed("no program folder");
  FForm = std::make_unique<TBenchForm>();
  MainForm = FForm.get();
  FForm->ProgramPath = FFolder.Path();
  FForm->show();
  TBenchForm& f = *FForm;
  if (!WaitUntil([&] { return f.windowHandle() != nullptr && f.windowHandle()->isExposed(); },
                 kSetupTimeoutMs))
    return Failed("window not exposed");
  if (!WaitUntil([&] { return f.btnStartPoll->isEnabled(); }, kSetupTimeoutMs))
    return Failed("device not found");
  if (FCapture) {
    // The user's choice of file, answered without the dialog.
    const QString path = FCapturePath;
    TSaveDialog::SetExecuteHook([path](TSaveDialog& dialog) {
      dialog.FileName = path;
      return true;
    });
    f.cbAutoWriteFile->setChecked(true);
    if (!f.cbAutoWriteFile->isChecked()) return Failed("capture not on");
  }
  f.btnStartPoll->click();
  if (!WaitUntil([&] { return f.Probe.Streaming(); }, kSetupTimeoutMs)) {
    // What the window said is what tells why.
    const QStringList lines = f.reLog->Lines();
    // The last 12 lines, or all of them when the log is shorter: with 5 lines the start is max(0,
    // -7) = 0.
    std::fprintf(stderr, "bench_pipeline: the log ends with:\n%s\n",
                 qPrintable(lines.mid(std::max<qsizetype>(0, lines.size() - 12)).join(u'\n')));
    return Failed("session did not start");
  }
  return true;
}

bool TFormRig::Stop() {
  // The same button starts and stops, so clicking without a running reader would begin a new
  // session.
  if (ReadProcess == nullptr) return true;
  FForm->btnStartPoll->click();
  return WaitUntil([] { return ReadProcess == nullptr; }, kSetupTimeoutMs);
}

// ---- Bare session

TBareRig::TBareRig() {
  for (const TMessageSource& source : kMessageSources) FSources[source.Slot] = source.DefaultOn;
}

TBareRig::~TBareRig() {
  Stop();
}

bool TBareRig::Start() {
  if (!FFolder.Ok()) return Failed("no program folder");
  FDriver = LoadDriver(FFolder.Path());
  if (!FDriver) return Failed("driver not loaded");
  // The link keeps a pointer into the driver module. FDriver is declared before FLink and so is
  // destroyed after it.
  FLink.SetDriver(&FDriver->Api);
  FLink.FDevicePrefix = "Zephyrion";
  std::string serial;
  if (!FLink.FindDevice(serial)) return Failed("device not found");
  FLink.FDeviceFound = 1;
  FReader = new TReadProcess(true, *this, this);
  FReader->Resume();
  if (!WaitUntil([&] { return FProbe.Streaming(); }, kSetupTimeoutMs))
    return Failed("session did not start");
  return true;
}

bool TBareRig::Stop() {
  // Lets the destructor call Stop() again after an explicit one.
  if (FReader == nullptr) return true;
  FReader->Terminate();
  // Hand-overs still pending are served while the reader ends.
  const bool ended = WaitUntil([&] { return FReader->isFinished(); }, kSetupTimeoutMs);
  delete FReader;
  FReader = nullptr;
  return ended;
}

void TBareRig::StepFailed(const QString& message) {
  std::fprintf(stderr, "step failed: %s\n", qPrintable(message));
}

// ---- Capture file

namespace {

bool Digits(const char* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  return true;
}

}  // namespace

QString VerifyCapture(const QString& path, std::int64_t first, std::uint32_t count,
                      std::int64_t* others) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("no capture file");
  const QByteArray all = file.readAll();
  std::vector<std::uint8_t> seen(count, 0);
  std::int64_t malformed = 0, foreign = 0, repeated = 0;
  qsizetype at = 0;
  while (at < all.size()) {
    qsizetype end = all.indexOf("\r\n", at);
    // A last record without a line end is still checked; `at` then passes the end of the file and
    // the loop stops.
    if (end < 0) end = all.size();
    const char* r = all.constData() + at;
    const qsizetype n = end - at;
    at = end + 2;
    const bool stamped = n >= 20 && Digits(r, 2) && r[2] == '-' && Digits(r + 3, 2) &&
                         r[5] == '-' && Digits(r + 6, 4) && r[10] == ' ' && Digits(r + 11, 2) &&
                         r[13] == ':' && Digits(r + 14, 2) && r[16] == ':' && Digits(r + 17, 2) &&
                         r[19] == ' ';
    // The stamp and its blank take bytes 0 to 19, the number 20 to 27, then a blank and the
    // bracket at 29, hence at least 30 bytes. `others` is only added to, so the caller sets its
    // starting value.
    if (!stamped || n < 30 || !Digits(r + 20, 8) || r[28] != ' ' || r[29] != '[') {
      if (stamped && others != nullptr)
        ++*others;
      else
        ++malformed;
      continue;
    }
    // Turned into an index from `first`: with first 500 and count 100, record 00000502 is index 2,
    // and 00000600 is index 100, one past the end and so foreign.
    const std::int64_t seq = QByteArray(r + 20, 8).toLongLong() - first;
    if (seq < 0 && others != nullptr) {
      ++*others;
    } else if (seq < 0 || seq >= count) {
      ++foreign;
    } else if (seen[static_cast<std::size_t>(seq)]++ != 0) {
      ++repeated;
    }
  }
  const auto missing = std::count(seen.begin(), seen.end(), std::uint8_t{0});
  if (missing == 0 && malformed == 0 && foreign == 0 && repeated == 0)
    return QStringLiteral("verified");
  return QStringLiteral("%1 missing, %2 repeated, %3 foreign, %4 malformed")
      .arg(missing)
      .arg(repeated)
      .arg(foreign)
      .arg(malformed);
}

// ---- Process figures

namespace {

// A field of /proc/self/status given in kB, in MiB.
double StatusMb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string key;
  // The key is compared with its colon. Skipping the rest of each other line keeps its values from
  // being read as keys; a field that is not found gives 0.
  while (status >> key) {
    if (key == field) {
      double kb = 0;
      status >> kb;
      return kb / 1024.0;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

}  // namespace

double ResidentMb() {
  return StatusMb("VmRSS:");
}

double ProcessPeakMb() {
  return StatusMb("VmHWM:");
}

std::int64_t ThreadCpuUs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

std::int64_t ThreadCpuUs(pid_t tid) {
  // The kernel's CPU clock of one thread of this process, as pthread_getcpuclockid()
  // makes it from a thread id: scheduler time, to the nanosecond.
  const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid)) << 3) | 6;
  timespec t{};
  // ThreadCpuTable() relies on this -1 to leave out threads that ended after they were listed.
  if (::clock_gettime(clock, &t) != 0) return -1;
  return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

std::int64_t ProcessCpuUs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

pid_t FindThread(const char* name) {
  std::error_code error;
  // The kernel keeps only 15 characters of a thread's name, so a longer `name` never matches. With
  // the error code, an unreadable directory yields no entries instead of an exception.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name)
      return static_cast<pid_t>(std::stol(task.path().filename().string()));
  }
  return -1;
}

bool ShowLogView(TLogView& view) {
  view.resize(545, 282);
  view.show();
  return WaitUntil([&] { return view.windowHandle() != nullptr && view.windowHandle()->isExposed(); },
                   15000);
}

bool WaitForScans(TCaptureView& view, int timeoutMs) {
  TCaptureDocument* doc = view.Document();
  const auto idle = [doc] {
    return doc->Task() == TCaptureDocument::TTask::None && !doc->FindPending();
  };
  QElapsedTimer clock;
  clock.start();
  // Woken by the document's own signals, so that the time waited is the scan's. A
  // signal may come while the document is between two parts of one piece of work
  // (indexing what was appended while it indexed): then it waits on.
  while (!idle() && clock.elapsed() < timeoutMs) {
    QEventLoop loop;
    const auto check = [&] {
      if (idle()) loop.quit();
    };
    // The loop is the context of these connections, so each round's are dropped with its loop and
    // do not pile up on the document.
    QObject::connect(doc, &TCaptureDocument::progressChanged, &loop, check);
    QObject::connect(doc, &TCaptureDocument::filterDone, &loop, check);
    QObject::connect(doc, &TCaptureDocument::findDone, &loop, check);
    QObject::connect(doc, &TCaptureDocument::recordsAdded, &loop, check);
    // Only the time left is waited: 4200 ms into a 5000 ms limit gives 800. The floor of 1 covers
    // the limit passing after the test above.
    QTimer::singleShot(std::max<qint64>(1, timeoutMs - clock.elapsed()), &loop, &QEventLoop::quit);
    loop.exec();
  }
  return idle();
}
