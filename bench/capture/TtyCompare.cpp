#include "TtyCompare.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "ChildProcess.h"
#include "DeviceBed.h"
#include "ProcStat.h"
#include "RecordCheck.h"
#include "UmockdevBed.h"

namespace {

constexpr int kLineBytes = 40;                              // CR LF included
constexpr double kLinkLinesPerSecond = 46080.0 / kLineBytes;  // 460800 baud 8N1: 1,152
constexpr int kWarmUpMs = 1500;                             // after the first record
constexpr int kFirstRecordTimeoutMs = 20000;

enum class TWhat { Tio, CaptureFile, CaptureRaw };

TRecordForm FormOf(TWhat what) {
  switch (what) {
    case TWhat::Tio:
      return TRecordForm::Tio;
    case TWhat::CaptureRaw:
      return TRecordForm::Raw;
    case TWhat::CaptureFile:
      break;
  }
  return TRecordForm::Capture;
}

std::int64_t RecordBytes(TWhat what) {
  switch (what) {
    case TWhat::Tio:
      return 15 + kLineBytes;  // "[hh:mm:ss.sss] "
    case TWhat::CaptureRaw:
      return kLineBytes - 1;  // LF only
    case TWhat::CaptureFile:
      break;
  }
  return 20 + kLineBytes;  // "DD-MM-YYYY HH:NN:SS "
}

struct TRunFigures {
  std::string Failure;  // empty: measured
  double LinesPerSecond = 0;
  double CpuMsPerMb = 0;     // utime + stime
  bool FewTicks = false;     // under 10 clock ticks of it in the stretch: read the run time
  double RunMsPerMb = 0;     // the scheduler's run time
  double BridgeMsPerMb = 0;  // the bench's bridge thread (kernel and device side)
  double FirstRecordMs = -1;
  double FirstCommandMs = -1;
  std::uint64_t LostBytes = 0;  // dropped by the device's full queue
  std::int64_t Behind = 0;      // lines the device had made and the file did not hold yet
  TRecordCheck Check;

  // Lines the device's full queue dropped (a cut line counts whole).
  std::int64_t DroppedLines() const {
    return static_cast<std::int64_t>((LostBytes + kLineBytes - 1) / kLineBytes);
  }
};

// The one device's node: the ttyUSB<k> link in the bed's node folder.
std::string NodeLink() {
  const char* folder = std::getenv("ZEPHYRION_TTY_NODE_DIR");
  if (folder == nullptr) return {};
  DIR* dir = ::opendir(folder);
  if (dir == nullptr) return {};
  std::string link;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::string(entry->d_name).rfind("ttyUSB", 0) == 0)
      link = std::string(folder) + "/" + entry->d_name;
  }
  ::closedir(dir);
  return link;
}

std::string FileHead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() > 300) text.resize(300);
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// A terminal for tio's standard input, as an interactive start gives it (at the end of a
// file or a pipe it quits); whatever it writes there is read and dropped.
class TTerminal {
 public:
  ~TTerminal() {
    CloseSlave();
    if (FMaster >= 0) ::close(FMaster);
  }
  bool Open() {
    FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (FMaster < 0 || ::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0) return false;
    char name[128];
    if (::ptsname_r(FMaster, name, sizeof name) != 0) return false;
    FSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    return FSlave >= 0;
  }
  int Slave() const { return FSlave; }
  void CloseSlave() {
    if (FSlave >= 0) ::close(FSlave);
    FSlave = -1;
  }
  void Drain() {
    char buffer[4096];
    while (FMaster >= 0 && ::read(FMaster, buffer, sizeof buffer) > 0) {
    }
  }

 private:
  int FMaster = -1;
  int FSlave = -1;
};

struct TSample {
  std::int64_t Lines = 0, CpuUs = 0, RunUs = 0, BridgeUs = 0, AtUs = 0, NextSeq = 0;

  static TSample Take(const std::string& out, pid_t pid, int dev) {
    TSample s;
    s.AtUs = MonotonicUs();
    s.CpuUs = ProcessCpuUs(pid);
    s.RunUs = ProcessRunTimeUs(pid);
    s.BridgeUs = devbed::BridgeCpuUs(dev);
    s.NextSeq = zsim_stream_next_seq(dev);
    s.Lines = CountLines(out);
    return s;
  }
};

// Waits, keeping tio's terminal empty; false when the child ended meanwhile.
bool Wait(int ms, TChildProcess& child, TTerminal& terminal) {
  for (int waited = 0; waited < ms; waited += 50) {
    terminal.Drain();
    if (!child.Running()) return false;
    SleepMs(std::min(50, ms - waited));
  }
  return child.Running();
}

// One program on a fresh device at this line rate: from its start to its first record,
// then, after the warm-up, over `seconds`.
TRunFigures MeasureOnce(TWhat what, const TStagedProgram* program, double linesPerSecond,
                        int seconds) {
  TRunFigures f;
  devbed::Reset();
  const int dev = devbed::Add("Zephyrion WiFi Debug", "ZD000123");
  if (dev < 0) {
    f.Failure = "the bed took no device";
    return f;
  }
  // Up to the link's rate the device waits for the link; above it, lines go in unpaced.
  zsim_set_stream(linesPerSecond, kLineBytes, linesPerSecond <= kLinkLinesPerSecond ? 1 : 0);
  const std::string folder = MakeTempFolder("bench-capture-run");
  const std::string out = folder + "/out.txt";
  const std::string err = folder + "/stderr.txt";
  TTerminal terminal;
  std::vector<std::string> args;
  std::string stdoutPath;
  int stdinFd = -1;
  if (what == TWhat::Tio) {
    // tio sends no command: the device streams already, its power-on categories on (the
    // same two sources zephyrion-capture starts with by default).
    zsim_set_output(dev, 1);
    if (!terminal.Open()) f.Failure = "no pseudo-terminal for tio";
    stdinFd = terminal.Slave();
    args = {"tio", "-b", "460800", "--timestamp", "--log", "--log-file", out, NodeLink()};
  } else {
    args = {program->Program()};
    if (what == TWhat::CaptureFile) {
      args.insert(args.end(), {"-o", out});
    } else {
      args.emplace_back("--raw");
      stdoutPath = out;
    }
  }
  TChildProcess child;
  const std::int64_t start = MonotonicUs();
  // tio needs no bed: it only opens the node. zephyrion-capture lists devices through it.
  if (f.Failure.empty() &&
      !child.Start(args, ChildEnvironment(what != TWhat::Tio), stdinFd, stdoutPath, err))
    f.Failure = "cannot start " + args[0];
  terminal.CloseSlave();
  while (f.Failure.empty()) {
    const double ms = static_cast<double>(MonotonicUs() - start) / 1000.0;
    if (f.FirstCommandMs < 0 && zsim_command_count(dev) > 0) f.FirstCommandMs = ms;
    struct stat st {};
    if (::stat(out.c_str(), &st) == 0 && st.st_size >= RecordBytes(what)) {
      f.FirstRecordMs = ms;
      break;
    }
    if (!child.Running()) f.Failure = "ended before its first line: " + FileHead(err);
    if (ms > kFirstRecordTimeoutMs) f.Failure = "no line in 20 s: " + FileHead(err);
    terminal.Drain();
    SleepMs(1);
  }
  if (f.Failure.empty() && !Wait(kWarmUpMs, child, terminal))
    f.Failure = "ended in the warm-up: " + FileHead(err);
  if (!f.Failure.empty()) {
    RemoveFolder(folder);
    return f;
  }
  const TSample a = TSample::Take(out, child.Pid(), dev);
  const bool ran = Wait(seconds * 1000, child, terminal);
  const TSample b = TSample::Take(out, child.Pid(), dev);
  zsim_device_status status{};
  zsim_get_status(dev, &status);
  f.LostBytes = status.lost_bytes;
  child.Stop();
  if (!ran) f.Failure = "ended while measured: " + FileHead(err);
  const double megabytes = static_cast<double>(b.Lines - a.Lines) * kLineBytes / 1e6;
  const auto perMb = [megabytes](std::int64_t us) {
    return megabytes > 0 ? static_cast<double>(us) / 1000.0 / megabytes : 0.0;
  };
  f.LinesPerSecond = static_cast<double>(b.Lines - a.Lines) * 1e6 /
                     static_cast<double>(b.AtUs - a.AtUs);
  f.CpuMsPerMb = perMb(b.CpuUs - a.CpuUs);
  f.FewTicks = b.CpuUs - a.CpuUs < 10 * 1000000 / sysconf(_SC_CLK_TCK);
  f.RunMsPerMb = perMb(b.RunUs - a.RunUs);
  f.BridgeMsPerMb = perMb(b.BridgeUs - a.BridgeUs);
  // Every record from the first up to the end of the measured stretch. tio opens the node
  // while the device streams, so its first line may have begun before: it is left out.
  f.Check = CheckRecords(out, FormOf(what), what == TWhat::Tio ? 1 : 0, b.Lines);
  f.Behind = f.Check.LastSeq >= 0 ? b.NextSeq - 1 - f.Check.LastSeq : 0;
  if (megabytes <= 0 && f.Failure.empty()) f.Failure = "no lines while measured";
  RemoveFolder(folder);
  return f;
}

// Lines the program did not keep up with: dropped by the device's full queue (lost, though
// the file may not show the gap yet) and, at most, made but not yet in the file.
std::string LagText(std::int64_t dropped, std::int64_t behind) {
  std::string text;
  if (dropped > 0) text += ", " + std::to_string(dropped) + " lines dropped by the device's full queue";
  if (behind > 100) text += ", up to " + std::to_string(behind) + " lines behind the device";
  return text;
}

struct TKind {
  std::string Name;
  std::string Column;  // "after", "before", or empty for tio
  TWhat What;
  const TStagedProgram* Program;
  double LinesPerSecond;
  std::vector<TRunFigures> Runs;

  double MedianOf(double TRunFigures::*field) const {
    std::vector<double> values;
    for (const TRunFigures& run : Runs)
      if (run.Failure.empty() && run.*field >= 0) values.push_back(run.*field);
    return values.empty() ? -1 : Median(values);
  }
  // Over every round: "0 lost, 0 doubled, 0 malformed".
  std::string RecordsText() const {
    std::int64_t lost = 0, doubled = 0, malformed = 0, dropped = 0, behind = 0;
    int failed = 0;
    for (const TRunFigures& run : Runs) {
      lost += run.Check.Lost;
      doubled += run.Check.Doubled;
      malformed += run.Check.Malformed;
      dropped += run.DroppedLines();
      behind = std::max(behind, run.Behind);
      failed += run.Failure.empty() ? 0 : 1;
    }
    std::string text = std::to_string(lost) + " lost, " + std::to_string(doubled) +
                       " doubled, " + std::to_string(malformed) + " malformed";
    text += LagText(dropped, behind);
    if (failed > 0) text += ", " + std::to_string(failed) + " rounds FAILED";
    return text;
  }
};

void PrintRound(int round, const TKind& kind, const TRunFigures& f) {
  std::printf("  round %d  %-30s %-6s ", round, kind.Name.c_str(), kind.Column.c_str());
  if (!f.Failure.empty()) {
    std::printf("FAILED: %s\n", f.Failure.c_str());
  } else {
    std::printf("%6.0f lines/s  %7.1f%s ms CPU/MB (run %7.1f)  bridge %6.1f ms/MB", f.LinesPerSecond,
                f.CpuMsPerMb, f.FewTicks ? "*" : " ", f.RunMsPerMb, f.BridgeMsPerMb);
    if (f.FirstRecordMs >= 0 && kind.What != TWhat::Tio)
      std::printf("  first record %4.0f ms", f.FirstRecordMs);
    std::printf("  %s%s\n", f.Check.Text().c_str(), LagText(f.DroppedLines(), f.Behind).c_str());
  }
  std::fflush(stdout);
}

std::string TioVersion() {
  const std::string folder = MakeTempFolder("bench-capture-tio");
  TChildProcess tio;
  std::string version = "tio not found";
  if (tio.Start({"tio", "--version"}, ChildEnvironment(false), -1, folder + "/out",
                folder + "/err")) {
    for (int waited = 0; waited < 5000 && tio.Running(); waited += 10) SleepMs(10);
    std::ifstream in(folder + "/out");
    std::getline(in, version);
  }
  RemoveFolder(folder);
  return version;
}

}  // namespace

int RunTtyComparison(const TTtyCompareOptions& options) {
  if (!devbed::Bed().IsReady()) {
    std::printf("tio comparison: umockdev's test bed could not be made\n");
    return 1;
  }
  std::vector<std::unique_ptr<TStagedProgram>> programs;
  programs.push_back(std::make_unique<TStagedProgram>(options.Capture, devbed::DriverLibrary()));
  if (!options.Before.empty())
    programs.push_back(std::make_unique<TStagedProgram>(options.Before, devbed::DriverLibrary()));
  const char* columns[] = {"after", "before"};
  std::printf("tio comparison: 40-byte lines (CR LF included) from the simulated device behind a\n"
              "USB serial bridge on umockdev's bed, through a pseudo-terminal; %d s measured\n"
              "after %.1f s of warm-up, %d rounds, the kinds taking turns\n",
              options.Seconds, kWarmUpMs / 1000.0, options.Rounds);
  std::printf("  tio:    %s, -b 460800 --timestamp --log --log-file FILE NODE, stdin a "
              "pseudo-terminal, stdout /dev/null\n",
              TioVersion().c_str());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    if (!programs[i]->Ready()) {
      std::printf("  %s: %s\n", columns[i], programs[i]->Error().c_str());
      return 1;
    }
    std::printf("  %-6s  %s, driver %s\n", columns[i], programs[i]->Source().c_str(),
                programs[i]->Driver().c_str());
  }
  std::printf("  CPU: utime + stime of the child (all threads, clock ticks), per MB of device\n"
              "  lines delivered (lines x 40 bytes); run: the scheduler's run time of its threads\n");
  std::fflush(stdout);

  const double link = kLinkLinesPerSecond;
  std::vector<TKind> kinds;
  const auto add = [&](const char* name, TWhat what, double rate) {
    if (what == TWhat::Tio) {
      kinds.push_back({name, "", what, nullptr, rate, {}});
      return;
    }
    for (std::size_t i = 0; i < programs.size(); ++i)
      kinds.push_back({name, columns[i], what, programs[i].get(), rate, {}});
  };
  add("tio --timestamp --log FILE", TWhat::Tio, link);
  add("zephyrion-capture -o FILE", TWhat::CaptureFile, link);
  add("zephyrion-capture --raw >FILE", TWhat::CaptureRaw, link);
  // What the bed carries at ten times the link's rate to a reader that does little.
  add("tio at 10x the link", TWhat::Tio, link * 10);
  add("-o FILE at 10x the link", TWhat::CaptureFile, link * 10);

  for (int round = 1; round <= options.Rounds; ++round) {
    for (TKind& kind : kinds) {
      kind.Runs.push_back(MeasureOnce(kind.What, kind.Program, kind.LinesPerSecond, options.Seconds));
      PrintRound(round, kind, kind.Runs.back());
    }
  }
  devbed::Reset();

  // Each kind beside tio at the same rate.
  const auto tioOf = [&kinds](const TKind& kind, double TRunFigures::*field) {
    for (const TKind& k : kinds)
      if (k.What == TWhat::Tio && k.LinesPerSecond == kind.LinesPerSecond) return k.MedianOf(field);
    return -1.0;
  };
  std::printf("median of %d rounds (target at the link's rate: -o FILE at most 0.50 x tio, "
              "--raw at most 0.33 x tio; at 10x no line lost); x tio: beside tio at the same rate\n",
              options.Rounds);
  std::printf("  %-30s %-6s %8s %10s %8s %10s %7s %12s  %s\n", "", "", "lines/s", "CPU ms/MB",
              "x tio", "run ms/MB", "x tio", "bridge ms/MB", "records, all rounds");
  for (const TKind& kind : kinds) {
    const double cpu = kind.MedianOf(&TRunFigures::CpuMsPerMb);
    const double run = kind.MedianOf(&TRunFigures::RunMsPerMb);
    const double tio = tioOf(kind, &TRunFigures::CpuMsPerMb);
    const double tioRun = tioOf(kind, &TRunFigures::RunMsPerMb);
    const bool fewTicks = std::any_of(kind.Runs.begin(), kind.Runs.end(),
                                      [](const TRunFigures& run) { return run.FewTicks; });
    std::printf("  %-30s %-6s %8.0f %9.1f%s %8.2f %10.1f %7.2f %12.1f  %s\n", kind.Name.c_str(),
                kind.Column.c_str(), kind.MedianOf(&TRunFigures::LinesPerSecond), cpu,
                fewTicks ? "*" : " ", tio > 0 ? cpu / tio : 0, run, tioRun > 0 ? run / tioRun : 0,
                kind.MedianOf(&TRunFigures::BridgeMsPerMb), kind.RecordsText().c_str());
  }
  std::printf("  * under 10 clock ticks of utime + stime in a stretch: the run time is the "
              "figure to read\n");
  std::printf("  start-up of -o FILE at the link's rate, median: ");
  for (const TKind& kind : kinds) {
    if (kind.What != TWhat::CaptureFile || kind.LinesPerSecond != link) continue;
    std::printf("%s: first record %.0f ms (device's first command %.0f ms)  ", kind.Column.c_str(),
                kind.MedianOf(&TRunFigures::FirstRecordMs),
                kind.MedianOf(&TRunFigures::FirstCommandMs));
  }
  std::printf("\n");
  return 0;
}
