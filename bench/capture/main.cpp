// Capture benchmark: zephyrion-capture as a rig runs it, a child process. Prints figures
// only.
//
//   bench_capture [--only=sim,tio] [--quick] [--lines=N] [--seconds=S] [--rounds=R]
//                 [--capture=PATH] [--before=PATH]
//
// sim   the simulated driver beside the program, steered through zephyrion-simctl:
//   backlog    N lines of 40 bytes (CR LF included; default 200,000) put into the
//              device's queue at once, the same backlog as the streaming benchmark's
//              window throughput; lines/s from the preload until the last record is
//              in the output, and the program's CPU (all its threads, the simulated
//              device's work inside the driver calls included) per MB of lines.
//   link rate  40-byte lines at the link's own rate (46,080 bytes/s ÷ 40 = 1,152
//              lines/s, paced by the simulated device) for S seconds (default 10) after
//              half a second of warm-up: lines/s and CPU per MB.
//   Each in two outputs: the capture file (records as the window writes them, the file
//   held open between writes) and raw lines on standard output (into a file).
// tio   the program at PATH (--capture; default: the zephyrion-capture beside this
//       bench) and, with --before, another build's beside it, each next to tio reading
//       the same simulated device through the tty driver on umockdev's bed (see
//       TtyCompare.h): CPU per MB and lines/s at the link's rate, the capture file
//       and raw standard output, -o FILE at ten times the link's rate with the lines
//       lost, the start-up to the first record. Runs under umockdev-wrapper, in a
//       process of its own after the sim part.
// R rounds (default 3), the kinds taking turns; the median of each is printed.
// --quick: 30,000 lines, 3 s, 1 round.
#include <unistd.h>

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ProcStat.h"
#include "SimKinds.h"

#ifdef ZEPHYRION_TTY_COMPARE
#include "DeviceBed.h"
#include "TtyCompare.h"
#include "UmockdevBed.h"
#endif

namespace {

struct TOptions {
  std::uint32_t Lines = 0;
  int Seconds = 0;
  int Rounds = 0;
  bool Quick = false;
  std::vector<std::string> Only;
  std::string Capture;
  std::string Before;

  bool Runs(const char* part) const {
    return Only.empty() || std::find(Only.begin(), Only.end(), part) != Only.end();
  }
};

bool UnderBed() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

std::string OwnFolder() {
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return ".";
  const std::string path(self, static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/'));
}

#ifdef ZEPHYRION_TTY_COMPARE
// Runs this program again under umockdev-wrapper unless it already is. The wrapper's
// entry takes the runtime folder for one a test made for itself and removes it when
// empty: the user's own is kept aside and given back in the new process.
void EnterBed(char** argv) {
  if (const char* kept = std::getenv("ZEPHYRION_BENCH_RUNTIME_DIR")) {
    ::setenv("XDG_RUNTIME_DIR", kept, 1);
    ::unsetenv("ZEPHYRION_BENCH_RUNTIME_DIR");
  }
  if (UnderBed()) return;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
    ::setenv("ZEPHYRION_BENCH_RUNTIME_DIR", runtime, 1);
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  std::fflush(stdout);
  EnterUmockdevBed(argv);
}

// This program again for the tio part alone, under the wrapper, in place of this one.
void RunTioApart(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--only=", 7) != 0) words.emplace_back(argv[i]);
  words.emplace_back("--only=tio");
  std::vector<char*> args{argv[0]};
  for (std::string& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  std::printf("\nthe tio part runs under umockdev-wrapper, in a process of its own\n\n");
  EnterBed(args.data());
}
#endif

int Usage() {
  std::fprintf(stderr,
               "usage: bench_capture [--only=sim,tio] [--quick] [--lines=N] [--seconds=S] "
               "[--rounds=R] [--capture=PATH] [--before=PATH]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&arg](const char* name) {
      return arg.rfind(name, 0) == 0 ? arg.substr(std::strlen(name)) : std::string();
    };
    if (!value("--lines=").empty()) {
      o.Lines = static_cast<std::uint32_t>(std::stoul(value("--lines=")));
    } else if (!value("--seconds=").empty()) {
      o.Seconds = std::max(1, std::stoi(value("--seconds=")));
    } else if (!value("--rounds=").empty()) {
      o.Rounds = std::max(1, std::stoi(value("--rounds=")));
    } else if (!value("--capture=").empty()) {
      o.Capture = value("--capture=");
    } else if (!value("--before=").empty()) {
      o.Before = value("--before=");
    } else if (!value("--only=").empty()) {
      for (const QString& part : QString::fromStdString(value("--only=")).split(QLatin1Char(',')))
        o.Only.push_back(part.toStdString());
    } else if (arg == "--quick") {
      o.Quick = true;
    } else {
      return Usage();
    }
  }
  for (const std::string& part : o.Only)
    if (part != "sim" && part != "tio") return Usage();
  const std::uint32_t lines = o.Lines > 0 ? o.Lines : (o.Quick ? 30000 : 200000);
  const int seconds = o.Seconds > 0 ? o.Seconds : (o.Quick ? 3 : 10);
  const int rounds = o.Rounds > 0 ? o.Rounds : (o.Quick ? 1 : 3);
  // The sim part runs outside umockdev's bed, whose preload sits under every file it opens.
  const bool sim = o.Runs("sim") && !UnderBed();
#ifdef ZEPHYRION_TTY_COMPARE
  if (o.Runs("tio") && !sim) {
    // The tty driver lists its devices through the bed, made before any thread starts.
    EnterBed(argv);
    devbed::Bed();
    zsim_control_enable(0);  // no control socket: nothing outside steers this run
  }
#endif
  std::printf("bench_capture: %d s measured per kind, %d rounds\n", seconds, rounds);
  std::printf("load average at start: %s\n", LoadAverage().c_str());
  std::fflush(stdout);
  if (sim) {
    QCoreApplication app(argc, argv);
    std::printf("sim: zephyrion-capture, headless, the simulated driver beside it; %u-line "
                "backlog, %d s at the link's rate\n",
                lines, seconds);
    RunSimKinds(lines, seconds, rounds);
  }
  if (o.Runs("tio")) {
#ifdef ZEPHYRION_TTY_COMPARE
    if (sim) {
      std::printf("load average at the end of the sim part: %s\n", LoadAverage().c_str());
      RunTioApart(argc, argv);  // does not return
    }
    TTtyCompareOptions t;
    t.Seconds = seconds;
    t.Rounds = rounds;
    t.Capture = o.Capture.empty() ? OwnFolder() + "/zephyrion-capture" : o.Capture;
    t.Before = o.Before;
    RunTtyComparison(t);
#else
    std::printf("tio: not built, the tty driver or umockdev's test bed is missing\n");
#endif
  }
  std::printf("load average at end: %s\n", LoadAverage().c_str());
  return 0;
}
