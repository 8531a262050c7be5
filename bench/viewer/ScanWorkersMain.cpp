// The filter on one core and on more: each pattern as a filter over an indexed capture,
// the process held to as many cores (sched_setaffinity) as the scan may use threads
// (TCaptureDocument::SetScanWorkers), the medians of a few rounds, the core counts taking
// turns within each round. Prints figures; asserts nothing.
//
//   bench_scanworkers FILE [--rounds=5] [--cores=1,2] [--cpus=LIST]
//
// --cpus: which cores, in the order they are taken (default: those the process may run on,
// from the lowest). Beside each wall time, the CPU time the process spent: on a busy
// machine the wall times also say how much of the cores the others left.
//
// FILE: a capture from bench_capturegen (bench_capturegen FILE 1000 makes the 1 GB one).
#include <sched.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "reading/CaptureDocument.h"

namespace {

struct TCase {
  const char* Name;
  TTextPattern Pattern;
};

std::vector<TCase> Cases() {
  const auto text = [](const char* t, bool matchCase) {
    return TTextPattern{QString::fromUtf8(t), matchCase, false};
  };
  const auto expression = [](const char* t) {
    return TTextPattern{QString::fromUtf8(t), true, true};
  };
  return {
      {"timer 205 ", text("timer 205 ", true)},
      {"tcp_receive", text("tcp_receive", true)},
      {"] ", text("] ", true)},
      {"EthArp, any case", text("EthArp", false)},
      {"Ошибка, any case", text("Ошибка", false)},
      {"tcp_receive|udp_input", expression("tcp_receive|udp_input")},
      {"^0900", expression("^0900")},
      {"0x2000[0-9a-f]{4}", expression("0x2000[0-9a-f]{4}")},
      {"192\\.168\\.1\\.[0-9]{3}", expression("192\\.168\\.1\\.[0-9]{3}")},
      {"\\W", expression("\\W")},
      {"[0-9]{6}", expression("[0-9]{6}")},
      {"a[^ ]*z$", expression("a[^ ]*z$")},
      {"^.*$", expression("^.*$")},
      {"(ab|cd)[0-9]+x", expression("(ab|cd)[0-9]+x")},
  };
}

// The first `cores` of `order`; false when it has fewer.
bool HoldToCores(const std::vector<int>& order, int cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  int taken = 0;
  for (std::size_t i = 0; i < order.size() && taken < cores; ++i, ++taken) CPU_SET(order[i], &set);
  // The calling thread's mask, which the scan threads it starts inherit.
  return taken == cores && sched_setaffinity(0, sizeof set, &set) == 0;
}

// Blocks in the event loop (a spinning one would take the core from the scan it waits
// for) until the filter is done or the time is up.
bool WaitForFilter(TCaptureDocument& document, int timeoutMs) {
  QEventLoop loop;
  bool done = false;
  const QMetaObject::Connection connection =
      QObject::connect(&document, &TCaptureDocument::filterDone, &loop, [&](bool) {
        done = true;
        loop.quit();
      });
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  loop.exec();
  QObject::disconnect(connection);
  return done;
}

double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString path;
  int rounds = 5;
  std::vector<int> coreCounts{1, 2};
  std::vector<int> order;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--rounds=", 0) == 0) {
      rounds = std::max(1, std::stoi(arg.substr(9)));
    } else if (arg.rfind("--cores=", 0) == 0) {
      coreCounts.clear();
      for (const QString& n : QString::fromStdString(arg.substr(8)).split(QLatin1Char(',')))
        coreCounts.push_back(std::max(1, n.toInt()));
    } else if (arg.rfind("--cpus=", 0) == 0) {
      for (const QString& n : QString::fromStdString(arg.substr(7)).split(QLatin1Char(',')))
        order.push_back(n.toInt());
    } else {
      path = QString::fromLocal8Bit(argv[i]);
    }
  }
  if (path.isEmpty()) {
    std::fprintf(stderr, "usage: bench_scanworkers FILE [--rounds=5] [--cores=1,2]\n");
    return 2;
  }
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  if (order.empty())
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &allowed)) order.push_back(cpu);

  TCaptureDocument document;
  QString error;
  if (!document.Open(path, &error)) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return 1;
  }
  QElapsedTimer indexClock;
  indexClock.start();
  while (!document.Indexed()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  std::printf("%s: %llu records, indexed in %.0f ms (all cores)\n", qPrintable(path),
              static_cast<unsigned long long>(document.RecordCount()),
              static_cast<double>(indexClock.elapsed()));
  std::printf("filter, SetFilter to filterDone; medians of %d; one scan thread per core\n\n",
              rounds);
  std::printf("%-24s %9s", "pattern", "rows");
  for (const int cores : coreCounts)
    std::printf(" | %2d core%s: ms, cpu ms", cores, cores == 1 ? " " : "s");
  for (std::size_t c = 1; c < coreCounts.size(); ++c) std::printf(" | %d/1", coreCounts[c]);
  std::printf("\n");

  for (const TCase& c : Cases()) {
    std::vector<std::vector<double>> times(coreCounts.size()), cpu(coreCounts.size());
    long long rows = -1;
    bool ok = true;
    for (int r = 0; r < rounds && ok; ++r) {
      for (std::size_t k = 0; k < coreCounts.size() && ok; ++k) {
        ok = HoldToCores(order, coreCounts[k]);
        TCaptureDocument::SetScanWorkers(coreCounts[k]);
        const double cpuBefore = CpuMs();
        QElapsedTimer clock;
        clock.start();
        ok = ok && document.SetFilter(c.Pattern) && WaitForFilter(document, 600000);
        times[k].push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        cpu[k].push_back(CpuMs() - cpuBefore);
        const long long count = static_cast<long long>(document.RowCount());
        if (rows >= 0 && count != rows) std::printf("(counts differ: %lld, %lld) ", rows, count);
        rows = count;
        document.SetFilter(TTextPattern());
      }
    }
    sched_setaffinity(0, sizeof allowed, &allowed);
    if (!ok) {
      std::printf("%-24s failed (too few cores, or no result)\n", c.Name);
      continue;
    }
    std::printf("%-24s %9lld", c.Name, rows);
    for (std::size_t k = 0; k < times.size(); ++k)
      std::printf(" | %11.0f %9.0f", Median(times[k]), Median(cpu[k]));
    for (std::size_t k = 1; k < times.size(); ++k)
      std::printf(" | %4.2f", Median(times[0]) / Median(times[k]));
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
