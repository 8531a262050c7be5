// Streaming benchmark: lines from the simulated device through the reader, the
// hand-over, the log view of a shown main window and the capture file. Prints
// figures; judges nothing but says which targets the figures meet.
//
//   bench_pipeline [--quick] [--repeat=N] [--lines=N]
//                  [--only=throughput,responsiveness,latency,memory,view,backends,findfilter,
//                          tenfold,cpu,longsession]
//
// "backends" runs the same stream through the simulated driver and through the tty
// driver (the device behind a pseudo-terminal on umockdev's test bed); for it the
// program runs itself again under umockdev-wrapper, before anything else starts.
//
// "findfilter" times the log view's filter and find over 50,000 lines, and runs the
// capture-on throughput and the responsiveness run again with the view's filter on.
//
// "tenfold" streams at ten times the link's rate (20 s, --quick 5 s) and says whether
// any line was lost: by the device's queue, in the log view, in the capture file.
//
// "cpu" measures what the tool costs in CPU at the link's own rate, the X server's
// share included; it needs a real X server (the xcb platform, e.g. under
// tests/support/with-x.sh) and runs only when named.
//
// "longsession" feeds two hours of lines at the top rate (8,294,400 lines, 2 h at
// 1,152 lines/s; --quick a tenth) into a shown log view and measures it with all of
// them in it: resident memory, filter and find over the whole log, frames while
// streaming and scrolling, the way back to the first line. It writes the session
// log's spool (about 660 MB) where the program keeps it, takes about a minute
// (--quick: 15 s), and runs only when named; named alone, its memory figures are
// its own:
//   QT_QPA_PLATFORM=offscreen bench_pipeline --only=longsession [--quick]
//
// The throughput runs are repeated (three times by default, once with --quick),
// the three kinds taking turns, and the median of each kind is reported: the
// machine is shared, so a single run says little.
#include <QApplication>
#include <QGuiApplication>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Backends.h"
#include "CpuCost.h"
#include "LongSession.h"
#include "Scenarios.h"
#include "TenFold.h"
#include "ZephyrionSim.h"

#ifdef ZEPHYRION_TTY_BACKEND
#include "DeviceBed.h"
#include "UmockdevBed.h"
#endif

namespace {

constexpr double kLineRate40 = kLinkBytesPerSecond / 40;
constexpr double kLineRate20 = kLinkBytesPerSecond / 20;

struct TOptions {
  bool Quick = false;
  int Repeat = 0;             // 0: the mode's default
  std::uint32_t Backlog = 0;  // 0: the mode's default
  QStringList Only;
  bool Runs(const char* name) const {
    return Only.isEmpty() || Only.contains(QString::fromLatin1(name));
  }
  // Scenarios left out of the default run.
  bool Named(const char* name) const { return Only.contains(QString::fromLatin1(name)); }
  // Any scenario besides (f), which runs under umockdev-wrapper.
  bool RunsOthers() const {
    for (const char* name :
         {"throughput", "responsiveness", "latency", "memory", "view", "findfilter", "tenfold"})
      if (Runs(name)) return true;
    return Named("cpu") || Named("longsession");
  }
};

std::string CpuModel() {
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  while (std::getline(info, line)) {
    if (line.rfind("model name", 0) == 0) {
      const auto colon = line.find(':');
      return colon == std::string::npos ? line : line.substr(colon + 2);
    }
  }
  return "unknown";
}

const char* Verdict(bool met) {
  return met ? "met" : "MISSED";
}

void PrintThroughput(const char* name, const TThroughputResult& r) {
  if (!r.Ran) {
    std::printf("  %-28s did not finish (%s)\n", name, qPrintable(r.Check));
    return;
  }
  std::printf("  %-28s %8lld %10.0f %8.2f %10.1f %10.1f   %s\n", name,
              static_cast<long long>(r.Lines), r.LinesPerSecond, r.LinesPerSecond / kLineRate40,
              r.GuiUsPerLine, r.WorstTimerLateMs, qPrintable(r.Check));
}

// The offscreen platform says this at every resize; it says nothing about us.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("propagateSizeHints"))) return;
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// The run with the median rate; one that did not finish counts as the slowest.
TThroughputResult Median(std::vector<TThroughputResult> runs) {
  std::sort(runs.begin(), runs.end(), [](const TThroughputResult& a, const TThroughputResult& b) {
    return (a.Ran ? a.LinesPerSecond : -1) < (b.Ran ? b.LinesPerSecond : -1);
  });
  return runs[runs.size() / 2];
}

// CPU time per delivered megabyte, in milliseconds; "-" where not measured.
QString PerMb(std::int64_t us, const TBackendResult& r) {
  if (us < 0 || r.Megabytes() <= 0) return QStringLiteral("-");
  return QString::number(static_cast<double>(us) / 1000.0 / r.Megabytes(), 'f', 1);
}

void PrintBackendHeader(const char* last) {
  std::printf("  %-18s %8s %9s %7s %8s %8s %8s %8s %8s   %s\n", "", "lines", "lines/s", "x link",
              "GUI", "reader", "program", "bridge", "rest", last);
}

void PrintBackend(const TBackendResult& r, const QString& extra) {
  const char* name = BackendName(r.Backend);
  if (!r.Ran) {
    std::printf("  %-18s did not finish (%s)\n", name, qPrintable(r.Check));
    return;
  }
  const std::int64_t program = r.Cpu.Reader >= 0 ? r.Cpu.Gui + r.Cpu.Reader : -1;
  std::printf("  %-18s %8lld %9.0f %7.2f %8s %8s %8s %8s %8s   %s\n", name,
              static_cast<long long>(r.Lines), r.LinesPerSecond, r.LinesPerSecond / kLineRate40,
              qPrintable(PerMb(r.Cpu.Gui, r)), qPrintable(PerMb(r.Cpu.Reader, r)),
              qPrintable(PerMb(program, r)), qPrintable(PerMb(r.Cpu.Bridge, r)),
              qPrintable(PerMb(r.Cpu.Rest, r)), qPrintable(extra));
}

// The backlog run with the median rate; one that did not finish counts as the slowest.
TBackendResult MedianBackend(std::vector<TBackendResult> runs) {
  std::sort(runs.begin(), runs.end(), [](const TBackendResult& a, const TBackendResult& b) {
    return (a.Ran ? a.LinesPerSecond : -1) < (b.Ran ? b.LinesPerSecond : -1);
  });
  return runs[runs.size() / 2];
}

#ifdef ZEPHYRION_TTY_BACKEND
// Runs this program again under umockdev-wrapper unless it already is. The wrapper's
// entry takes the runtime folder for one a test made for itself and removes it when
// empty: the user's own is kept aside and given back in the new process.
void EnterBed(char** argv) {
  if (const char* kept = std::getenv("ZEPHYRION_BENCH_RUNTIME_DIR")) {
    ::setenv("XDG_RUNTIME_DIR", kept, 1);
    ::unsetenv("ZEPHYRION_BENCH_RUNTIME_DIR");
  }
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr) return;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
    ::setenv("ZEPHYRION_BENCH_RUNTIME_DIR", runtime, 1);
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  EnterUmockdevBed(argv);
}
#endif

// Runs this program again for (f) alone, under umockdev-wrapper, in place of this one.
void RunBackendsApart([[maybe_unused]] char* self, [[maybe_unused]] const TOptions& options,
                      [[maybe_unused]] std::uint32_t backlog) {
#ifdef ZEPHYRION_TTY_BACKEND
  std::vector<std::string> words;
  if (options.Quick) words.emplace_back("--quick");
  if (options.Repeat > 0) words.push_back("--repeat=" + std::to_string(options.Repeat));
  words.push_back("--lines=" + std::to_string(backlog));
  words.emplace_back("--only=backends");
  std::vector<char*> args{self};
  for (std::string& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  std::printf("(f) runs under umockdev-wrapper, in a process of its own\n\n");
  std::fflush(stdout);
  EnterBed(args.data());
#endif
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      options.Quick = true;
    } else if (std::strncmp(argv[i], "--repeat=", 9) == 0) {
      options.Repeat = std::max(1, std::atoi(argv[i] + 9));
    } else if (std::strncmp(argv[i], "--lines=", 8) == 0) {
      options.Backlog = static_cast<std::uint32_t>(std::max(1000L, std::atol(argv[i] + 8)));
    } else if (std::strncmp(argv[i], "--only=", 7) == 0) {
      options.Only = QString::fromLatin1(argv[i] + 7).split(QLatin1Char(','));
    } else {
      std::fprintf(stderr,
                   "usage: %s [--quick] [--repeat=N] [--lines=N] "
                   "[--only=throughput,responsiveness,latency,memory,view,backends,findfilter,"
                   "tenfold,cpu,longsession]\n",
                   argv[0]);
      return 2;
    }
  }
  // (f) runs under umockdev-wrapper, whose preload also sits under every file the other
  // scenarios open: they run first, as before, and (f) in a process of its own.
  const char* preload = std::getenv("LD_PRELOAD");
  const bool underBed =
      preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
  const bool backendsHere = options.Runs("backends") && (!options.RunsOthers() || underBed);
#ifdef ZEPHYRION_TTY_BACKEND
  if (backendsHere) {
    // The tty driver lists and opens its devices through the test bed, made before any
    // thread starts.
    EnterBed(argv);
    devbed::Bed();
  }
#endif
  zsim_control_enable(0);  // no control socket: nothing outside steers this run
  qInstallMessageHandler(QuietHandler);
  QApplication app(argc, argv);
  const bool q = options.Quick;
  const std::uint32_t backlog = options.Backlog > 0 ? options.Backlog : (q ? 30000 : 200000);
  const std::uint32_t memoryLines = q ? 100000 : 1000000;
  const int watchSeconds = q ? 3 : 10;
  const int latencySeconds = q ? 4 : 20;
  const int rounds = options.Repeat > 0 ? options.Repeat : (q ? 1 : 3);

  std::printf("bench_pipeline%s: platform %s, Qt %s, %u CPUs (%s)\n", q ? " --quick" : "",
              qPrintable(QGuiApplication::platformName()), qVersion(),
              std::thread::hardware_concurrency(), CpuModel().c_str());
  std::printf("link 46080 bytes/s: %.0f lines/s of 40 bytes, %.0f of 20 bytes\n\n", kLineRate40,
              kLineRate20);
  std::fflush(stdout);

  // Memory first, so that no earlier run's freed heap hides its growth.
  TMemoryResult memory;
  if (options.Runs("memory")) memory = RunMemory(memoryLines);
  // Its memory is measured above its own empty view: named alone, no other run's
  // freed heap is there to hide growth.
  TLongSessionResult longSession;
  if (options.Named("longsession"))
    longSession = RunLongSession(q ? 829440 : 8294400, q ? 3 : 10, q ? 1 : 3);
  std::vector<TThroughputResult> captureOns, captureOffs, handOvers;
  if (options.Runs("throughput")) {
    for (int round = 0; round < rounds; ++round) {
      captureOns.push_back(RunFormThroughput(true, backlog));
      captureOffs.push_back(RunFormThroughput(false, backlog));
      handOvers.push_back(RunHandOverThroughput(backlog));
    }
  }
  TResponsivenessResult watch;
  if (options.Runs("responsiveness")) watch = RunResponsiveness(watchSeconds);
  TLatencyResult latency;
  if (options.Runs("latency")) latency = RunLatency(latencySeconds);
  TViewCostResult view;
  if (options.Runs("view")) view = RunViewCost(q ? 100000 : 400000, q ? 2000 : 5000);
  // (g): a filter on the stream's lines, one in five by the sequence number; an
  // expression, the dearer kind of match.
  const TTextPattern streamFilter{QStringLiteral("[05] \\["), false, true};
  TFindFilterResult findFilter;
  std::vector<TThroughputResult> filteredOns;
  TResponsivenessResult filteredWatch;
  if (options.Runs("findfilter")) {
    findFilter = RunFindFilter(q ? 3 : 7);
    for (int round = 0; round < rounds; ++round)
      filteredOns.push_back(RunFormThroughput(true, backlog, streamFilter));
    filteredWatch = RunResponsiveness(watchSeconds, streamFilter);
  }
  TTenFoldResult tenFold;
  if (options.Runs("tenfold")) tenFold = RunTenFold(q ? 5 : 20);
  TCpuRun cpu;
  if (options.Named("cpu")) cpu = RunCpuCost(q ? 10 : 30, 10, rounds);
  std::vector<TBackendResult> simBacklogs, ttyBacklogs, linkRates;
  const bool ttyBuilt = BackendAvailable(TBackend::Tty);
  if (backendsHere && ttyBuilt) {
    for (int round = 0; round < rounds; ++round) {
      simBacklogs.push_back(RunBackendBacklog(TBackend::Sim, backlog));
      ttyBacklogs.push_back(RunBackendBacklog(TBackend::Tty, backlog));
    }
    for (TBackend backend : {TBackend::Sim, TBackend::Tty})
      linkRates.push_back(RunBackendAtLinkRate(backend, watchSeconds));
  }

  if (options.Runs("throughput")) {
    std::printf("(a) throughput, backlog of 40-byte lines\n");
    std::printf("  %-28s %8s %10s %8s %10s %10s   %s\n", "", "lines", "lines/s", "x link",
                "GUI us/ln", "timer late", "check");
    if (rounds > 1) {
      for (int round = 0; round < rounds; ++round) {
        std::printf("  round %d\n", round + 1);
        PrintThroughput("window, capture on", captureOns[round]);
        PrintThroughput("window, capture off", captureOffs[round]);
        PrintThroughput("hand-over alone", handOvers[round]);
      }
      std::printf("  median of %d\n", rounds);
    }
    const TThroughputResult captureOn = Median(captureOns);
    PrintThroughput("window, capture on", captureOn);
    PrintThroughput("window, capture off", Median(captureOffs));
    PrintThroughput("hand-over alone", Median(handOvers));
    std::printf("  target >= 10x link with capture on: %s\n\n",
                Verdict(captureOn.Ran && captureOn.LinesPerSecond >= 10 * kLineRate40));
  }
  if (options.Runs("responsiveness")) {
    std::printf(
        "(b) responsiveness, 20-byte lines at the link's rate, capture on, 50000 lines in "
        "view, %.1f s\n",
        watch.Seconds);
    std::printf("  delivered %.0f lines/s (link %.0f), %llu bytes lost\n", watch.LinesPerSecond,
                kLineRate20, static_cast<unsigned long long>(watch.LostBytes));
    std::printf(
        "  10 ms timer: %lld ticks, worst %.1f ms late (GUI thread ran %.1f ms of that "
        "interval)\n",
        static_cast<long long>(watch.Ticks), watch.WorstTimerLateMs, watch.WorstBusyMs);
    std::printf("  target never later than 50 ms: %s\n\n",
                Verdict(watch.Ran && watch.WorstTimerLateMs <= 50));
  }
  if (options.Runs("latency")) {
    std::printf("(c) latency, 40-byte lines at half the link's rate, capture on\n");
    std::printf("  %lld lines: median %.1f ms, p99 %.1f ms, max %.1f ms\n",
                static_cast<long long>(latency.Lines), latency.MedianMs, latency.P99Ms,
                latency.MaxMs);
    std::printf("  target p99 within 70 ms: %s\n\n", Verdict(latency.Ran && latency.P99Ms <= 70));
  }
  if (options.Runs("memory")) {
    std::printf("(d) memory, %lld lines of 40 bytes, capture on\n",
                static_cast<long long>(memory.Lines));
    std::printf("  VmRSS before %.1f MB, after %.1f MB, peak %.1f MB: growth %.1f MB (%s)\n",
                memory.BeforeMb, memory.AfterMb, memory.PeakMb, memory.AfterMb - memory.BeforeMb,
                qPrintable(memory.Check));
    std::printf("  %.0f lines/s over the run, preloading included\n", memory.LinesPerSecond);
    std::printf("  target growth under 64 MB: %s\n\n",
                Verdict(memory.Ran && memory.PeakMb - memory.BeforeMb < 64));
  }
  if (options.Runs("view")) {
    std::printf("(e) log view alone, 50000 lines in, following the end, GUI thread CPU\n");
    std::printf("  gathered, painted every 400 lines: %.2f us/line over %lld lines\n",
                view.CoalescedUsPerLine, static_cast<long long>(view.Lines));
    std::printf("  written and painted line by line: %.1f us/line over %lld lines (%.0fx)\n",
                view.NaiveUsPerLine, static_cast<long long>(view.NaiveLines),
                view.CoalescedUsPerLine > 0 ? view.NaiveUsPerLine / view.CoalescedUsPerLine : 0);
    std::printf("\n");
  }
  if (options.Runs("findfilter")) {
    std::printf("(g) find and filter, log view of %d lines of 40 bytes, shown\n", findFilter.Lines);
    std::printf("  %-38s %9s %9s %7s %7s\n", "step, scan and repaint", "median ms", "worst ms",
                "shown", "found");
    for (const TFindFilterStep& s : findFilter.Steps)
      std::printf("  %-38s %9.1f %9.1f %7d %7d\n", qPrintable(s.Name), s.MedianMs, s.WorstMs,
                  s.Shown, s.Found);
    bool answered = findFilter.Ran;
    for (const TFindFilterStep& s : findFilter.Steps)
      if (s.Name.startsWith(QLatin1String("filter")) || s.Name.startsWith(QLatin1String("find")))
        answered = answered && s.WorstMs < 100;
    std::printf("  target filter on/off and find with count under 100 ms: %s\n", Verdict(answered));
    std::printf("  with the view's filter on (expression \"%s\", 1 line in 5):\n",
                qPrintable(streamFilter.Text));
    std::printf("  %-28s %8s %10s %8s %10s %10s   %s\n", "", "lines", "lines/s", "x link",
                "GUI us/ln", "timer late", "check");
    if (rounds > 1) {
      for (int round = 0; round < rounds; ++round)
        PrintThroughput(qPrintable(QStringLiteral("capture on, round %1").arg(round + 1)),
                        filteredOns[round]);
    }
    const TThroughputResult filteredOn = Median(filteredOns);
    PrintThroughput("capture on, median", filteredOn);
    std::printf("  target >= 10x link with capture on: %s\n",
                Verdict(filteredOn.Ran && filteredOn.LinesPerSecond >= 10 * kLineRate40));
    std::printf(
        "  responsiveness, 20-byte lines at the link's rate, %.1f s: %.0f lines/s, %llu bytes "
        "lost;\n  10 ms timer worst %.1f ms late (GUI thread ran %.1f ms of that interval)\n",
        filteredWatch.Seconds, filteredWatch.LinesPerSecond,
        static_cast<unsigned long long>(filteredWatch.LostBytes), filteredWatch.WorstTimerLateMs,
        filteredWatch.WorstBusyMs);
    std::printf("  target never later than 50 ms: %s\n\n",
                Verdict(filteredWatch.Ran && filteredWatch.WorstTimerLateMs <= 50));
  }
  if (options.Runs("tenfold")) PrintTenFold(tenFold);
  if (options.Named("cpu")) PrintCpuCost(cpu);
  if (options.Named("longsession")) PrintLongSession(longSession);
  if (options.Runs("backends") && !ttyBuilt) {
    std::printf("(f) backends: not built, the tty driver or umockdev's test bed is missing\n");
  } else if (options.Runs("backends") && !backendsHere) {
    std::fflush(stdout);
    RunBackendsApart(argv[0], options, backlog);  // does not return
  } else if (options.Runs("backends")) {
    std::printf("(f) backends: 40-byte lines through the window, capture on, by driver\n");
    std::printf(
        "  CPU in ms per MB delivered: program = GUI + reader threads; bridge = the\n"
        "  kernel's and the device's side, apart; rest = the process's other threads\n");
    std::printf("  backlog of %u lines, unthrottled\n", backlog);
    PrintBackendHeader("capture file, queue");
    const auto printBacklog = [](const TBackendResult& r) {
      PrintBackend(r, QStringLiteral("%1, %2 bytes lost").arg(r.Check).arg(r.LostBytes));
    };
    if (rounds > 1) {
      for (int round = 0; round < rounds; ++round) {
        std::printf("  round %d\n", round + 1);
        printBacklog(simBacklogs[round]);
        printBacklog(ttyBacklogs[round]);
      }
      std::printf("  median of %d\n", rounds);
    }
    const TBackendResult sim = MedianBackend(simBacklogs);
    const TBackendResult tty = MedianBackend(ttyBacklogs);
    printBacklog(sim);
    printBacklog(tty);
    std::printf("  at the link's rate (%.0f lines/s), %d s\n", kLineRate40, watchSeconds);
    PrintBackendHeader("latency median / p99, capture file, queue");
    for (const TBackendResult& r : linkRates)
      PrintBackend(r, QStringLiteral("%1 / %2 ms, %3, %4 bytes lost")
                          .arg(r.MedianLatencyMs, 0, 'f', 1)
                          .arg(r.P99LatencyMs, 0, 'f', 1)
                          .arg(r.Check)
                          .arg(r.LostBytes));
    if (sim.Ran && tty.Ran)
      std::printf("  tty driver backlog rate: %.2f of the simulated driver's, %.1fx the link\n",
                  tty.LinesPerSecond / sim.LinesPerSecond, tty.LinesPerSecond / kLineRate40);
  }
  return 0;
}
