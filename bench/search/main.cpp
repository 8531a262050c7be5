// Search benchmark: "Поиск" on a shown main window, with the simulated device
// answering at once. The search and the firmware version read run on the GUI
// thread, so the window stands still for as long as they take. Prints figures;
// asserts nothing.
//
//   bench_search [--searches=N] [--no-unknown]
//
// Two figures per scenario: how long each click kept the GUI thread (timed around
// the handler), and the longest gap a 1 ms timer on the GUI thread saw over the
// whole run (the freeze as the window lives it).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "ZephyrionSim.h"
#include "ui/Dialogs.h"
#include "ui/Globals.h"
#include "ui/MainForm.h"

namespace {

constexpr double kTargetMs = 100;

// Runs the event loop until `done` holds or timeoutMs passed.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QEventLoop loop;
    QTimer::singleShot(2, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// The longest time between two ticks of a 1 ms timer on the GUI thread.
class TGapWatch : public QObject {
 public:
  TGapWatch() {
    FTimer.setTimerType(Qt::PreciseTimer);
    FTimer.setInterval(1);
    connect(&FTimer, &QTimer::timeout, this, [this] {
      const qint64 now = FClock.nsecsElapsed();
      FWorstNs = std::max(FWorstNs, now - FLastNs);
      FLastNs = now;
    });
  }
  void Start() {
    FClock.start();
    FLastNs = 0;
    FWorstNs = 0;
    FTimer.start();
  }
  void Stop() { FTimer.stop(); }
  double WorstMs() const { return static_cast<double>(FWorstNs) / 1e6; }

 private:
  QTimer FTimer;
  QElapsedTimer FClock;
  qint64 FLastNs = 0;
  qint64 FWorstNs = 0;
};

struct TScenarioResult {
  bool Ran = false;
  int Searches = 0;
  int VersionsRead = 0;
  std::vector<double> ClickMs;
  double WorstGapMs = 0;
  QString Shown;
};

// A program folder with the simulated driver beside it; automatic search off, so
// only the clicks search.
struct TProgramFolder {
  TProgramFolder() {
    Ok = Dir.isValid() &&
         QFile::link(QStringLiteral(ZEPHYRION_SIM_LIBRARY), Dir.filePath("libftd2xx.so"));
    QFile ini(Dir.filePath("Zelkora.ini"));
    Ok = Ok && ini.open(QIODevice::WriteOnly) && ini.write("[COMMON]\nAutoFind=0\n") > 0;
  }
  std::string Path() const { return QDir(Dir.path()).absolutePath().toStdString() + "/"; }
  QTemporaryDir Dir;
  bool Ok = false;
};

TScenarioResult RunScenario(const char* versionReply, int searches) {
  TScenarioResult result;
  zsim_reset();
  zsim_clear_devices();
  const int dev = zsim_add_device("Zephyrion WiFi Debug", "ZD000123");
  zsim_set_reply_delay_us(0);  // the device answers at once
  zsim_set_version_reply(dev, versionReply, -1);
  zsim_set_stream(0, 0, 1);

  TProgramFolder folder;
  if (!folder.Ok) return result;
  auto form = std::make_unique<TMainForm>();
  MainForm = form.get();
  form->ProgramPath = folder.Path();
  form->show();
  TMainForm& f = *form;
  // The start timer's check runs and finds nothing to do (automatic search off).
  WaitUntil([&] { return !f.initTimer->isActive(); }, 5000);
  WaitUntil([] { return false; }, 150);

  TGapWatch watch;
  watch.Start();
  for (int i = 0; i < searches; ++i) {
    // Back to "no device known", as after a removal, with the search button enabled.
    f.FLink.FDeviceFound = 0;
    f.FLink.FDeviceIndex = -1;
    f.ShowDisconnected();
    bool clicked = false;
    QTimer::singleShot(0, &f, [&] {
      QElapsedTimer clock;
      clock.start();
      f.btnFindDev->click();
      result.ClickMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
      clicked = true;
    });
    WaitUntil([&] { return clicked; }, 120000);
    if (f.btnStartPoll->isEnabled()) ++result.VersionsRead;
    result.Shown = f.FVersion->text();
    ++result.Searches;
    WaitUntil([] { return false; }, 20);  // the window breathes between clicks
  }
  watch.Stop();
  result.WorstGapMs = watch.WorstMs();
  form->close();
  form.reset();
  MainForm = nullptr;
  result.Ran = result.Searches == searches;
  return result;
}

void Print(const char* name, const TScenarioResult& r) {
  if (!r.Ran) {
    std::printf("%s: did not run\n", name);
    return;
  }
  std::vector<double> sorted = r.ClickMs;
  std::sort(sorted.begin(), sorted.end());
  std::printf("%s\n", name);
  std::printf("  %d searches, version read %d times, shown \"%s\"\n", r.Searches, r.VersionsRead,
              qPrintable(r.Shown));
  std::printf("  GUI thread held per click: min %.1f ms, median %.1f ms, max %.1f ms\n",
              sorted.front(), sorted[sorted.size() / 2], sorted.back());
  std::printf("  longest gap of the 1 ms timer: %.1f ms\n", r.WorstGapMs);
  std::printf("  target: no freeze longer than %.0f ms in one piece: %s\n\n", kTargetMs,
              r.WorstGapMs <= kTargetMs ? "met" : "MISSED");
}

// The offscreen platform says this at every resize; it says nothing about us.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("propagateSizeHints"))) return;
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

int main(int argc, char** argv) {
  zsim_control_enable(0);  // no control socket: nothing outside steers this run
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler(QuietHandler);
  QApplication app(argc, argv);
  int searches = 20;
  bool unknown = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--searches=", 11) == 0) {
      searches = std::max(1, std::atoi(argv[i] + 11));
    } else if (std::strcmp(argv[i], "--no-unknown") == 0) {
      unknown = false;
    } else {
      std::fprintf(stderr, "usage: %s [--searches=N] [--no-unknown]\n", argv[0]);
      return 2;
    }
  }
  SetMessageBoxHook([](const TMessageBoxCall& call) {
    std::fprintf(stderr, "message box: %s\n", qPrintable(call.Text));
  });
  std::printf("bench_search: platform %s, Qt %s, %u CPUs\n\n",
              qPrintable(QGuiApplication::platformName()), qVersion(),
              std::thread::hardware_concurrency());
  std::fflush(stdout);

  Print("(a) a device that answers \"ZWF-2.15 rc1\\r\\n\" at once",
        RunScenario("ZWF-2.15 rc1\r\n", searches));
  std::fflush(stdout);
  // One search only: before the reply could be recognised it cost 19 read time-outs.
  if (unknown) Print("(b) a device that answers \"Unknown\" at once", RunScenario("Unknown", 1));
  SetMessageBoxHook(nullptr);
  return 0;
}
