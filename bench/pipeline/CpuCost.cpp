/*
 * Measures the program's CPU time in five states of the main window and sets it against the
 * simulated device's and the X server's. RunCpuCost repeats the cases in rounds; each case starts
 * a session, is set up, settles, and is bracketed by two snapshots of the clocks, whose
 * differences Split shares out among the threads. The snapshots have to be taken while the session
 * runs, since a thread that has ended is gone from the thread table. Results are kept per round in
 * a fixed case order, and PrintCpuCost picks a median round for each case from them. Without the
 * xcb platform nothing is run and the printout says so.
 */
#include "CpuCost.h"

#include <unistd.h>

#include <QGuiApplication>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <map>

#include "PipelineRig.h"
#include "Scenarios.h"
#include "ZephyrionSim.h"
#include "ui/LogView.h"

namespace {

constexpr int kLineLength = 40;  // bytes, CR LF included
// Used twice: as the longest wait for a minimised window to leave the screen, and as the pause
// between setting a case up and measuring it.
constexpr int kSettleMs = 2000;
constexpr double kToolTargetPercent = 6;  // with the X server, cases 1 to 3
constexpr double kIdleTargetPercent = 1;

// The order fixes each case's index within a round; PrintCpuCost walks the same array and passes
// that index to Median.
const TCpuCase kCases[] = {TCpuCase::Following, TCpuCase::ScrolledBack, TCpuCase::Filtered,
                           TCpuCase::Minimised, TCpuCase::Idle};

// The stream filter of the find-and-filter scenario: one line in five.
const TTextPattern kStreamFilter{QStringLiteral("[05] \\["), false, true};

const char* CaseName(TCpuCase which) {
  switch (which) {
    case TCpuCase::Following:
      return "1 following";
    case TCpuCase::ScrolledBack:
      return "2 scrolled back";
    case TCpuCase::Filtered:
      return "3 filter on";
    case TCpuCase::Minimised:
      return "4 minimised";
    case TCpuCase::Idle:
      return "5 idle";
  }
  return "?";
}

// Every clock read at one moment while the session runs.
struct TCpuSnapshot {
  std::int64_t WallUs = 0;
  std::int64_t ProcessUs = 0;
  std::int64_t DeviceUs = 0;
  std::int64_t XServerUs = -1;
  std::vector<TThreadCpu> Threads;

  // The process clock is read right after the thread table because Split subtracts one from the
  // other: time spent between the two reads would look like that of ended threads.
  static TCpuSnapshot Take(pid_t xServer) {
    TCpuSnapshot s;
    s.WallUs = zsim_now_us();
    s.XServerUs = OtherProcessCpuUs(xServer);
    s.DeviceUs = zsim_cpu_used_us();
    s.Threads = ThreadCpuTable();
    s.ProcessUs = ProcessCpuUs();
    return s;
  }
};

// Splits the window's CPU time by thread: the GUI thread is the process's first,
// the reader is named after its class by Qt, the pool threads by Qt's pool.
void Split(const TCpuSnapshot& a, const TCpuSnapshot& b, TCpuCaseResult& r) {
  std::map<pid_t, std::int64_t> before;
  for (const TThreadCpu& t : a.Threads) before[t.Tid] = t.CpuUs;
  // On Linux the first thread's id equals the process id.
  const pid_t gui = ::getpid();
  std::map<std::string, TCpuShare> others;
  std::int64_t named = 0;
  // These hold -1 for not measured until now, so they are zeroed before shares are added.
  r.Gui = r.Reader = r.Pool = 0;
  for (const TThreadCpu& t : b.Threads) {
    const auto it = before.find(t.Tid);
    // A thread that began within the window spent all its time there.
    const std::int64_t spent = t.CpuUs - (it == before.end() ? 0 : it->second);
    named += spent;
    if (t.Tid == gui) {
      r.Gui += spent;
    } else if (t.Name == "TReadProcess") {
      r.Reader += spent;
    } else if (t.Name == "Thread (pooled)") {
      r.Pool += spent;
      ++r.PoolThreads;
    } else {
      TCpuShare& share = others[t.Name];
      share.Name = t.Name;
      ++share.Threads;
      share.Us += spent;
    }
  }
  r.Program = b.ProcessUs - a.ProcessUs;
  // Threads that ended within the window show in the process's time only.
  const std::int64_t ended = r.Program - named;
  // A program total of 1000 with 940 in listed threads leaves 60 here. A remainder of zero or
  // less, possible because the clocks are not read at one instant, is dropped. The thread count is
  // 0 because it is not known.
  if (ended > 0) others["(ended)"] = TCpuShare{"(ended)", 0, ended};
  r.Others = 0;
  for (auto& [name, share] : others) {
    r.Others += share.Us;
    r.OtherNames.push_back(share);
  }
  std::sort(r.OtherNames.begin(), r.OtherNames.end(),
            [](const TCpuShare& x, const TCpuShare& y) { return x.Us > y.Us; });
  // This time is also inside the program's total and the calling threads' shares, so Tool()
  // subtracts it while Gui and Reader still contain theirs.
  r.Device = b.DeviceUs - a.DeviceUs;
  r.XServer = a.XServerUs >= 0 && b.XServerUs >= 0 ? b.XServerUs - a.XServerUs : -1;
}

// Sets the case up on a running session; returns what it came to.
QString Prepare(TCpuCase which, TFormRig& rig) {
  TBenchForm& form = rig.Form();
  switch (which) {
    case TCpuCase::Following:
      return {};
    case TCpuCase::ScrolledBack:
      form.reLog->SetFollowing(false);
      return {};
    case TCpuCase::Filtered:
      return form.reLog->SetFilter(kStreamFilter) ? QString() : QStringLiteral("filter refused");
    case TCpuCase::Minimised: {
      form.showMinimized();
      // Only a window manager takes the window off the screen.
      const bool hidden = WaitUntil(
          [&] { return form.windowHandle() == nullptr || !form.windowHandle()->isExposed(); },
          kSettleMs);
      return hidden ? QStringLiteral("not exposed")
                    : QStringLiteral("still exposed (no window manager?)");
    }
    case TCpuCase::Idle:
      // Only the device's output is turned off and the session goes on, so CheckDelivery has just
      // the lines from before this took effect to go by.
      zsim_set_output(rig.Dev(), 0);
      return {};
  }
  return {};
}

// Every line from the first delivered to the last reached the capture file once,
// and came to the log in order.
QString CheckDelivery(TFormRig& rig) {
  const TDeliveryProbe& probe = rig.Probe();
  if (probe.LastSeq < 0) return QStringLiteral("no lines");
  const std::int64_t first = std::max<std::int64_t>(probe.FirstSeq, 0);
  std::int64_t others = 0;
  QString check = VerifyCapture(rig.CapturePath(), first,
                                static_cast<std::uint32_t>(probe.LastSeq - first + 1), &others);
  if (probe.FirstSeq > 0) check += QStringLiteral(" from line %1").arg(probe.FirstSeq);
  if (others > 0) check += QStringLiteral(" (+%1 before the push)").arg(others);
  if (probe.OutOfOrder > 0) check += QStringLiteral(", %1 out of order").arg(probe.OutOfOrder);
  return check;
}

// Each case gets a rig and a session of its own. A failed start returns with Ran false and the CPU
// figures still at -1, which PrintCase recognises.
TCpuCaseResult RunCpuCase(TCpuCase which, int seconds, pid_t xServer) {
  TCpuCaseResult r;
  r.Case = which;
  TFormRig rig(true);
  // Asking for more than the link carries: the link sets the pace.
  zsim_set_stream(2 * kLinkBytesPerSecond / kLineLength, kLineLength, 1);
  if (!rig.Start()) {
    r.Check = QStringLiteral("session did not start");
    return r;
  }
  r.Note = Prepare(which, rig);
  RunFor(kSettleMs);
  const std::int64_t count0 = rig.Probe().Count;
  const TCpuSnapshot a = TCpuSnapshot::Take(xServer);
  RunFor(seconds * 1000);
  const TCpuSnapshot b = TCpuSnapshot::Take(xServer);
  r.Lines = rig.Probe().Count - count0;
  // Percent() and LinesPerSecond() divide by this real length of the window, not by the seconds
  // asked for.
  r.Seconds = static_cast<double>(b.WallUs - a.WallUs) / 1e6;
  Split(a, b, r);
  if (which == TCpuCase::ScrolledBack && rig.Form().reLog->Following())
    r.Note = QStringLiteral("following again by the end");
  // Checked before the stop, which may deliver a last line cut short.
  r.Check = CheckDelivery(rig);
  r.Ran = true;
  if (!rig.Stop()) r.Check += QStringLiteral("; the session did not stop");
  return r;
}

// The round whose tool-and-X figure is the median (the tool's alone without X).
const TCpuCaseResult& Median(const TCpuRun& run, std::size_t c) {
  std::vector<const TCpuCaseResult*> rounds;
  for (const auto& round : run.Rounds) rounds.push_back(&round[c]);
  const auto key = [](const TCpuCaseResult* r) {
    return r->ToolAndX() >= 0 ? r->ToolAndX() : r->Tool();
  };
  std::sort(rounds.begin(), rounds.end(),
            [&](const TCpuCaseResult* x, const TCpuCaseResult* y) { return key(x) < key(y); });
  return *rounds[rounds.size() / 2];
}

// Over 10 s, 600,000 us is 600,000 / (10 * 10,000) = 6.00 percent of one core; a time of -1 prints
// as a dash.
QString Pct(const TCpuCaseResult& r, std::int64_t us) {
  return us < 0 ? QStringLiteral("-") : QString::number(r.Percent(us), 'f', 2);
}

QString Target(const TCpuCaseResult& r) {
  const bool idle = r.Case == TCpuCase::Idle;
  if (r.Case == TCpuCase::Minimised) return QStringLiteral("-");
  if (!r.Ran) return QStringLiteral("not run");
  if (r.ToolAndX() < 0) return QStringLiteral("no X figure");
  // The unrounded figure is compared and the limit itself passes: exactly 6 is met, while 6.004
  // prints as 6.00 and misses.
  const double limit = idle ? kIdleTargetPercent : kToolTargetPercent;
  return QStringLiteral("%1 %2")
      .arg(r.Percent(r.ToolAndX()) <= limit ? "met" : "MISSED")
      .arg(QStringLiteral("(<= %1)").arg(limit));
}

// The widths have to match those in PrintCase, or the headings drift off their columns.
void PrintHeader() {
  std::printf("  %-16s %7s %7s %6s %6s %9s %6s %6s %7s %6s %7s %7s  %-14s %s\n", "", "lines/s",
              "program", "GUI", "reader", "pool (n)", "others", "device", "tool", "X", "tool+X",
              "us/line", "target", "check");
}

void PrintCase(const TCpuCaseResult& r) {
  const char* name = CaseName(r.Case);
  if (!r.Ran && r.Program < 0) {
    std::printf("  %-16s did not run (%s)\n", name, qPrintable(r.Check));
    return;
  }
  const QString pool = QStringLiteral("%1 (%2)").arg(Pct(r, r.Pool)).arg(r.PoolThreads);
  // 400,000 us over 10,000 lines prints as 40.0; without lines or an X server figure it is a dash.
  const QString perLine = r.Lines > 0 && r.ToolAndX() >= 0
                              ? QString::number(static_cast<double>(r.ToolAndX()) / r.Lines, 'f', 1)
                              : QStringLiteral("-");
  // Each qPrintable points into a temporary that lasts until the end of this statement, so the
  // calls stay inside the argument list.
  std::printf("  %-16s %7.0f %7s %6s %6s %9s %6s %6s %7s %6s %7s %7s  %-14s %s%s\n", name,
              r.LinesPerSecond(), qPrintable(Pct(r, r.Program)), qPrintable(Pct(r, r.Gui)),
              qPrintable(Pct(r, r.Reader)), qPrintable(pool), qPrintable(Pct(r, r.Others)),
              qPrintable(Pct(r, r.Device)), qPrintable(Pct(r, r.Tool())),
              qPrintable(Pct(r, r.XServer)), qPrintable(Pct(r, r.ToolAndX())), qPrintable(perLine),
              qPrintable(Target(r)), qPrintable(r.Check),
              r.Note.isEmpty() ? "" : qPrintable(QStringLiteral("; ") + r.Note));
}

void PrintOthers(const TCpuCaseResult& r) {
  QString text;
  for (const TCpuShare& share : r.OtherNames) {
    // Below 0.005 the two decimals would show 0.00; over 10 s that is less than 500 us.
    if (r.Percent(share.Us) < 0.005) continue;  // prints as nothing
    if (!text.isEmpty()) text += QStringLiteral(", ");
    text += QStringLiteral("%1%2 %3")
                .arg(QString::fromStdString(share.Name))
                .arg(share.Threads > 1 ? QStringLiteral(" x%1").arg(share.Threads) : QString())
                .arg(Pct(r, share.Us));
  }
  std::printf("    %-16s others: %s\n", CaseName(r.Case),
              text.isEmpty() ? "none" : qPrintable(text));
}

}  // namespace

TCpuRun RunCpuCost(int seconds, int idleSeconds, int rounds) {
  TCpuRun run;
  run.Platform = QGuiApplication::platformName();
  run.Xcb = run.Platform == QLatin1String("xcb");
  run.Seconds = seconds;
  run.IdleSeconds = idleSeconds;
  if (!run.Xcb) return run;
  run.XServer = FindXServer();
  run.LoadBefore = LoadAverage();
  // Stays on across the rounds, so both snapshots of a case read the device's time with the
  // accounting running.
  zsim_cpu_account(1);
  // The cases take turns within a round instead of repeating back to back, which spreads a slow
  // change in the machine's load over them.
  for (int round = 0; round < rounds; ++round) {
    std::vector<TCpuCaseResult> results;
    for (const TCpuCase which : kCases)
      results.push_back(
          RunCpuCase(which, which == TCpuCase::Idle ? idleSeconds : seconds, run.XServer.Pid));
    run.Rounds.push_back(std::move(results));
  }
  zsim_cpu_account(0);
  run.LoadAfter = LoadAverage();
  return run;
}

void PrintCpuCost(const TCpuRun& run) {
  if (!run.Xcb) {
    std::printf(
        "(h) cpu: skipped, the platform is %s; it needs a real X server (xcb):\n"
        "  tests/support/with-x.sh [--wm openbox] -- bench_pipeline --only=cpu\n\n",
        qPrintable(run.Platform));
    return;
  }
  std::printf(
      "(h) CPU at the link's rate: 40-byte lines paced by the link (%.0f lines/s), capture on,\n"
      "  a shown main window; %d s settle, then %d s measured (idle %d s)\n",
      kLinkBytesPerSecond / kLineLength, kSettleMs / 1000, run.Seconds, run.IdleSeconds);
  if (run.XServer.Pid > 0)
    std::printf("  X server: %s, pid %d, found by %s\n", run.XServer.Name.c_str(),
                static_cast<int>(run.XServer.Pid), run.XServer.How.c_str());
  else
    std::printf("  X server: not found: %s\n", run.XServer.Name.c_str());
  std::printf(
      "  %% of one core; device = the simulated device, inside the driver's calls (mostly on\n"
      "  the reader); tool = program less device; us/line = tool+X CPU per delivered line\n");
  std::printf("  load average %.2f before, %.2f after\n", run.LoadBefore, run.LoadAfter);
  PrintHeader();
  const std::size_t rounds = run.Rounds.size();
  // A single round is its own median, so it is printed once, below.
  if (rounds > 1) {
    for (std::size_t round = 0; round < rounds; ++round) {
      std::printf("  round %zu\n", round + 1);
      for (const TCpuCaseResult& r : run.Rounds[round]) PrintCase(r);
    }
    std::printf("  median of %zu (by tool+X)\n", rounds);
  }
  // Median() would index an empty list if the run had no rounds.
  if (rounds == 0) return;
  for (std::size_t c = 0; c < std::size(kCases); ++c) PrintCase(Median(run, c));
  std::printf("  the median rounds' other threads (%% of one core):\n");
  for (std::size_t c = 0; c < std::size(kCases); ++c) PrintOthers(Median(run, c));
  std::printf(
      "  target: tool + X server <= %.0f %% of one core in cases 1 to 3, idle <= %.0f %%\n\n",
      kToolTargetPercent, kIdleTargetPercent);
}
