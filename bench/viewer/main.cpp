// The capture viewer's benchmark: its reading side beside wc and grep on the same
// files, and its window's first screen, frames and peak resident size. Prints
// figures beside their budgets; asserts nothing.
//
//   bench_viewer [--sizes=100,1000] [--dir=D] [--keep] [--seed=N] [--only=table]
//                [--cpus=A,B]
//
// Files are made by the capture generator (or reused from D when one of the same
// size and seed is there), read once to warm the cache, and those it made deleted at
// the end unless --keep (a reused file is never deleted). --only=table: the pattern
// table alone (PatternTable.cpp); --cpus: its one core (A) and two (A, B). The window runs in a
// child process on the offscreen platform.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStorageInfo>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "CaptureGen.h"
#include "ViewerBench.h"

namespace {

constexpr double kFirstScreenBudgetMs = 300;
constexpr double kFrameBudgetMs = 50;
// The memory budget is this fixed part plus kMemoryShare of the capture's size: a 1000 MB file
// gets 64 + 0.02 × 1000 = 84 MB. The memory line in PrintWindow spells out "64 MB + 2 %" as plain
// text, so a change to either constant has to be made there as well.
constexpr double kFixedMemoryMb = 64;
constexpr double kMemoryShare = 0.02;
constexpr double kDiskMarginMb = 1024;  // left free on the disk whatever the sizes

struct TOptions {
  // In units of 2^20 bytes. After a successful ParseOptions the list is not empty and holds
  // positive values only. Its order matters: main keeps the paths and the "made" flags at the same
  // indexes.
  std::vector<long long> SizesMb{100, 1000};
  // Empty means that main chooses a folder under the system's temporary one.
  QString Dir;
  bool Keep = false;
  unsigned long long Seed = 1;
  bool TableOnly = false;
  // Either empty, when --cpus was not given, or exactly two core numbers; ParseOptions refuses any
  // other count.
  std::vector<int> Cpus;
};

// The offscreen platform says these (at every resize, at every raise, at the start
// without a runtime folder); they say nothing about us.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Matched by a piece of the text; every other message still goes to stderr, so the figures on
  // stdout are not mixed with Qt's messages.
  if (message.contains(QLatin1String("propagateSizeHints")) ||
      message.contains(QLatin1String("does not support raise")) ||
      message.contains(QLatin1String("XDG_RUNTIME_DIR")))
    return;
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// Keeps the first three fields, the averages over 1, 5 and 15 minutes: "0.52 0.58 0.59 1/467
// 12345" gives "0.52 0.58 0.59". Where the file cannot be opened the answer is "?", and the run
// goes on.
QString LoadAverage() {
  QFile file(QStringLiteral("/proc/loadavg"));
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("?");
  return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// A program that cannot be started, or has not ended within ten seconds, gives "?", so a missing
// tool costs the heading one detail and not the run.
QString FirstLineOf(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(10000)) return QStringLiteral("?");
  return QString::fromLocal8Bit(process.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
}

// Reads the whole file once, so that every figure after it reads from memory.
double WarmCache(const QString& path) {
  // Gives the milliseconds the read took, or -1 if the file cannot be opened.
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return -1;
  QElapsedTimer clock;
  clock.start();
  std::vector<char> buffer(4 << 20);
  // The bytes are dropped, since only their passing through the system's cache matters. The loop
  // ends at the end of the file (0) and on a read error (-1) alike.
  while (file.read(buffer.data(), static_cast<qint64>(buffer.size())) > 0) {
  }
  return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// Tells PrintReadingSide whether wc's count leaves out a last record. An empty file is answered
// before the seek, which would otherwise go to offset -1.
bool EndsWithLineFeed(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() == 0) return false;
  file.seek(file.size() - 1);
  return file.read(1) == "\n";
}

QString Cell(const TTimedCount& run, double mb) {
  // A negative time marks a run without a figure, so its note takes the place of the numbers. The
  // negative width pads on the right, which keeps the text to the left of its column.
  if (run.Ms < 0) return QStringLiteral("%1").arg(run.Note, -36);
  // Time, speed and count. The time is turned into seconds for the speed: 100 MB in 50 ms is 100 /
  // 0.05 = 2000 MB/s.
  return QStringLiteral("%1 %2 %3")
      .arg(run.Ms, 9, 'f', 1)
      .arg(mb / (run.Ms / 1000), 7, 'f', 0)
      .arg(run.Count, 10);
}

// The tool's time over ours, so 200 ms against our 50 ms prints 4.00×. A missing or zero time on
// either side gives a dash, which also keeps the division away from zero.
QString Ratio(const TTimedCount& ours, const TTimedCount& theirs) {
  if (ours.Ms <= 0 || theirs.Ms <= 0) return QStringLiteral("     -");
  return QStringLiteral("%1×").arg(theirs.Ms / ours.Ms, 6, 'f', 2);
}

void Row(const QString& name, const TTimedCount& ours, const TTimedCount& theirs, double mb,
         const QString& agreement) {
  std::printf("  %-30s %s | %s %s  %s\n", qPrintable(name), qPrintable(Cell(ours, mb)),
              qPrintable(Cell(theirs, mb)), qPrintable(Ratio(ours, theirs)), qPrintable(agreement));
}

// A negative count on either side means there is nothing to compare, and the text stays empty
// instead of reporting a difference.
QString Agreement(const TTimedCount& ours, long long expected) {
  if (ours.Count < 0 || expected < 0) return QString();
  return ours.Count == expected ? QStringLiteral("counts agree") : QStringLiteral("COUNTS DIFFER");
}

void PrintReadingSide(const QString& path, double mb) {
  const bool endsWithLf = EndsWithLineFeed(path);
  // This order ties everything below together: case i, its grep result in greps[i] and our times
  // in ours.Searches[i] must stay at the same index.
  const std::vector<TSearchCase> cases = SearchCases();
  // The shell tools first, best of three each, then the reader on the same file.
  std::vector<TTimedCount> wc;
  for (int r = 0; r < kRounds; ++r)
    wc.push_back(RunCountingTool(QStringLiteral("wc"), {QStringLiteral("-l"), path}));
  std::vector<TTimedCount> greps;
  for (const TSearchCase& c : cases) {
    std::vector<TTimedCount> runs;
    for (int r = 0; r < kRounds; ++r)
      runs.push_back(RunCountingTool(QStringLiteral("grep"), c.GrepArguments + QStringList{path}));
    greps.push_back(Best(runs));
  }
  const TDocumentTimes ours = TimeDocument(path, cases);

  std::printf("  %-30s %9s %7s %10s | %9s %7s %10s %7s\n", "", "ours ms", "MB/s", "count",
              "tool ms", "MB/s", "count", "speed");
  // The tool's own count stays in the table as wc gave it; the count corrected for a torn last
  // record serves only the comparison. With 999 line feeds and a torn end, the index is expected
  // to hold 1000 records.
  const TTimedCount wcBest = Best(wc);
  // wc counts line feeds: a last record without one is a record all the same.
  const long long records = wcBest.Count < 0 ? -1 : wcBest.Count + (endsWithLf ? 0 : 1);
  Row(QStringLiteral("index / wc -l"), ours.Index, wcBest, mb,
      Agreement(ours.Index, records) +
          (endsWithLf ? QString() : QStringLiteral(" (wc + 1: the torn last record)")));
  // Each case gives two rows, filter and find, both set against the same grep result: either way
  // of searching has to arrive at the number of lines grep counted.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const QString tool = QStringLiteral("grep ") + cases[i].GrepArguments.join(QLatin1Char(' '));
    Row(QStringLiteral("filter %1").arg(QLatin1String(cases[i].Name)), ours.Searches[i].Filter,
        greps[i], mb,
        Agreement(ours.Searches[i].Filter, greps[i].Count) + QStringLiteral("; ") + tool);
    Row(QStringLiteral("find   %1").arg(QLatin1String(cases[i].Name)), ours.Searches[i].Find,
        greps[i], mb, Agreement(ours.Searches[i].Find, greps[i].Count));
  }
  // The window probes come next and take their time; flushing shows the finished table before
  // them, even when stdout is a pipe or a file.
  std::fflush(stdout);
}

// Both a missing key and a text that is no number give -1. Callers therefore read any negative
// figure as "not measured", and a real figure must not be negative.
double Figure(const std::map<QString, QString>& figures, const QString& key) {
  const auto it = figures.find(key);
  bool ok = false;
  const double value = it == figures.end() ? -1 : it->second.toDouble(&ok);
  return ok ? value : -1;
}

// A value equal to the budget still meets it; 310 against 300 prints "MISSED by 10.0".
QString Verdict(double value, double budget) {
  if (value < 0) return QStringLiteral("not measured");
  return value <= budget ? QStringLiteral("met")
                         : QStringLiteral("MISSED by %1").arg(value - budget, 0, 'f', 1);
}

// Two kinds of child runs: kRounds short ones for the first screen alone, then a single full one
// that supplies all the other figures. A failed run prints its error and the report continues.
void PrintWindow(const QString& self, const QString& path, double mb) {
  std::vector<double> firsts;
  QString error;
  double colours = -1;
  for (int r = 0; r < kRounds; ++r) {
    const auto figures = RunWindowProbeProcess(self, path, false);
    if (figures.count(QStringLiteral("error")) != 0) error = figures.at(QStringLiteral("error"));
    const double ms = Figure(figures, QStringLiteral("first_screen_ms"));
    // A round without a figure is left out, so the remaining rounds are still reported. The last
    // error seen is printed only if no round gave a time.
    if (ms >= 0) firsts.push_back(ms);
    colours = Figure(figures, QStringLiteral("first_screen_colours"));
  }
  if (firsts.empty()) {
    std::printf("  first screen: %s\n", qPrintable(error));
  } else {
    QStringList each;
    for (const double ms : firsts) each << QString::number(ms, 'f', 1);
    // The budget is held against the slowest round, unlike the reading side's best of several. The
    // list is not empty in this branch, so dereferencing the result is valid.
    const double worst = *std::max_element(firsts.begin(), firsts.end());
    std::printf(
        "  first screen, OpenCaptureWindow to rows painted: %s ms (fresh process each; "
        "%.0f colours on screen); worst %.1f ms, budget %.0f ms: %s\n",
        qPrintable(each.join(QStringLiteral(", "))), colours, worst, kFirstScreenBudgetMs,
        qPrintable(Verdict(worst, kFirstScreenBudgetMs)));
  }
  std::fflush(stdout);

  const auto f = RunWindowProbeProcess(self, path, true);
  if (f.count(QStringLiteral("error")) != 0)
    std::printf("  window probe: %s\n", qPrintable(f.at(QStringLiteral("error"))));
  // Looks up a figure of the full run; one that the probe did not deliver is printed as -1.
  const auto g = [&](const char* key) { return Figure(f, QString::fromLatin1(key)); };
  std::printf(
      "  window: viewport %.0f px high, %.0f rows a page; indexed %.0f records in %.1f ms "
      "from the open; filter \"%s\" (match case) %.1f ms, %.0f rows; find \"%s\" among "
      "them (any case) %.1f ms, %.0f found\n",
      g("viewport_height"), g("page_rows"), g("records"), g("index_ms"), kWindowFilter,
      g("filter_ms"), g("filter_rows"), kWindowFind, g("find_ms"), g("find_count"));
  std::printf(
      "  timeline: every record in it %.1f ms after the index was done; the filter's rows %.1f ms "
      "after filterDone, the find's hits %.1f ms after findDone; one build on the GUI thread "
      "%.2f ms (median of %d, longest %.2f) for %.0f checkpoints (%.0f times gone by) into %.0f "
      "buckets, %.0f of them empty\n",
      g("timeline_density_after_index_ms"), g("timeline_after_filter_ms"),
      g("timeline_after_find_ms"), g("timeline_build_median_ms"), kProbeFrames,
      g("timeline_build_max_ms"), g("timeline_checkpoints"), g("timeline_knots"),
      g("timeline_buckets"), g("timeline_empty_buckets"));
  // Stays -1 if no frame figures arrived, which Verdict turns into "not measured" instead of a
  // budget met.
  double longest = -1;
  for (const char* label : {"plain", "unruled", "rules", "filtered", "found"}) {
    for (const char* kind : {"page", "jump"}) {
      // The child's keys are built from three parts, as in "paint.filtered.jump.max"; these labels
      // must match the ones the probe writes.
      const QString key =
          QStringLiteral("paint.%1.%2.").arg(QLatin1String(label), QLatin1String(kind));
      const double median = Figure(f, key + QStringLiteral("median"));
      const double max = Figure(f, key + QStringLiteral("max"));
      if (max < 0) continue;
      longest = std::max(longest, max);
      std::printf(
          "  frames, %-8s %s × %3.0f: median %6.2f ms, longest %6.2f ms (%.0f painted, "
          "%.0f moved the top row)\n",
          label, kind, Figure(f, key + QStringLiteral("count")), median, max,
          Figure(f, key + QStringLiteral("painted")), Figure(f, key + QStringLiteral("moved")));
    }
  }
  std::printf("  frames: longest %.2f ms, budget %.0f ms: %s\n", longest, kFrameBudgetMs,
              qPrintable(Verdict(longest, kFrameBudgetMs)));
  // Ten rules against none, taking turns in this one process: the cost of the rules alone.
  std::printf(
      "  ten colour rules against none (%d rounds each, turn about; %.0f of the %.0f rows "
      "paged through coloured):",
      kRounds, g("rules_coloured"), g("rules_rows"));
  for (const char* kind : {"page", "jump"}) {
    for (const char* figure : {"median", "max"}) {
      // The part both keys share, such as ".page.median", so that the two sides differ in
      // "unruled" and "rules" alone.
      const QString tail = QStringLiteral(".%1.%2").arg(QLatin1String(kind), QLatin1String(figure));
      const double none = Figure(f, QStringLiteral("paint.unruled") + tail);
      const double rules = Figure(f, QStringLiteral("paint.rules") + tail);
      // The ratio is the cost of the rules: 6 ms with them against 4 ms without is 1.50×. Without
      // a positive time to divide by, -1 is printed.
      std::printf(" %s %s %.2f ms against %.2f ms, %.2f×;", kind,
                  std::strcmp(figure, "max") == 0 ? "longest" : "median", rules, none,
                  none > 0 ? rules / none : -1.0);
    }
  }
  std::printf("\n");
  const double budgetMb = kFixedMemoryMb + kMemoryShare * mb;
  // The figure comes in units of 1024 bytes, so this gives the same MB as the file sizes. An
  // unmeasured peak stays -1 for Verdict.
  const double peakMb = g("hwm_kb") < 0 ? -1 : g("hwm_kb") / 1024;
  std::printf(
      "  memory: resident before the open (Qt baseline) %.1f MB; peak (VmHWM) after "
      "open, index, filter, find and frames %.1f MB, now %.1f MB; budget 64 MB + 2 %% "
      "of %.0f MB = %.1f MB: %s\n",
      g("baseline_kb") / 1024, peakMb, g("rss_kb") / 1024, mb, budgetMb,
      qPrintable(Verdict(peakMb, budgetMb)));
  std::fflush(stdout);
}

// Gives false at the first argument it does not know or accept. The options may be half filled by
// then, so the caller must not use them.
bool ParseOptions(int argc, char** argv, TOptions* options) {
  for (int i = 1; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg.startsWith(QLatin1String("--sizes="))) {
      // A given list replaces the default sizes instead of adding to them.
      options->SizesMb.clear();
      for (const QString& size : arg.mid(8).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const long long mb = size.toLongLong();
        // Text that is not a number converts to 0, so this one test refuses it together with zero
        // and negative sizes.
        if (mb <= 0) return false;
        options->SizesMb.push_back(mb);
      }
    } else if (arg.startsWith(QLatin1String("--dir="))) {
      options->Dir = arg.mid(6);
    } else if (arg == QLatin1String("--keep")) {
      options->Keep = true;
    } else if (arg == QLatin1String("--only=table")) {
      options->TableOnly = true;
    } else if (arg.startsWith(QLatin1String("--cpus="))) {
      for (const QString& cpu : arg.mid(7).split(QLatin1Char(','), Qt::SkipEmptyParts))
        options->Cpus.push_back(cpu.toInt());
      // Counts all the cores gathered so far, so a second --cpus brings the list to four and is
      // refused too.
      if (options->Cpus.size() != 2) return false;
    } else if (arg.startsWith(QLatin1String("--seed="))) {
      options->Seed = arg.mid(7).toULongLong();
    } else {
      return false;
    }
  }
  // Catches "--sizes=" with nothing after it, which clears the defaults and adds no size.
  return !options->SizesMb.empty();
}

}  // namespace

// The program plays two parts. Started with --window-probe= it is the child: it runs the probe on
// one file and returns that result. Otherwise it is the parent, which plans the files, then makes
// or reuses each one, warms it, measures it and prints, and finally cleans up.
int main(int argc, char** argv) {
  // Installed before any application object exists, because the platform may already speak while
  // one is being constructed.
  qInstallMessageHandler(QuietHandler);
  for (int i = 1; i < argc; ++i) {
    // Looked for ahead of ParseOptions, which does not know this argument and would answer with
    // the usage text. 15 is the length of "--window-probe=", so the path begins at argv[i] + 15.
    if (std::strncmp(argv[i], "--window-probe=", 15) != 0) continue;
    // Has to be set before QApplication is constructed, which is when Qt picks its platform. A
    // platform already named in the environment is left as it is.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool full = i + 1 < argc && std::strcmp(argv[i + 1], "--full") == 0;
    return RunWindowProbe(QString::fromLocal8Bit(argv[i] + 15), full);
  }

  // The parent opens no window, so the core application is enough and no display is needed.
  QCoreApplication app(argc, argv);
  TOptions options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: bench_viewer [--sizes=100,1000] [--dir=D] [--keep] [--seed=N] "
                 "[--only=table] [--cpus=A,B]\n");
    return 2;
  }
  if (options.Dir.isEmpty())
    options.Dir = QDir::temp().filePath(QStringLiteral("zephyrion-bench-viewer"));
  const QString self = QCoreApplication::applicationFilePath();
  QDir dir(options.Dir);
  // Asked before mkpath, after which the folder exists in either case; only a folder made by this
  // run may be removed at the end.
  const bool madeDir = !dir.exists();
  if (!QDir().mkpath(options.Dir)) {
    std::printf("bench_viewer: cannot make %s\n", qPrintable(options.Dir));
    return 0;
  }
  std::printf("bench_viewer: Qt %s, %u CPUs, load average %s; %s; LANG=%s LC_ALL=%s\n", qVersion(),
              std::thread::hardware_concurrency(), qPrintable(LoadAverage()),
              qPrintable(FirstLineOf(QStringLiteral("grep"), {QStringLiteral("--version")})),
              qgetenv("LANG").constData(), qgetenv("LC_ALL").constData());
  std::printf(
      "MB is 2^20 bytes; each time is the best of %d; speed is ours against the tool's "
      "(above 1: ours is faster); the window runs offscreen in a process of its own.\n",
      kRounds);

  // What has to be written, against what the disk has free (as df counts it).
  std::vector<QString> paths;
  double toWriteMb = 0;
  for (const long long mb : options.SizesMb) {
    paths.push_back(dir.absoluteFilePath(
        QString::fromStdString(CaptureFileName(static_cast<std::uint64_t>(mb), options.Seed))));
    const QFileInfo info(paths.back());
    // The name carries size and seed, but the exact byte count is checked as well: 100 MB must be
    // 100 << 20 = 104857600 bytes. A file of another length is counted as one to write.
    if (!(info.exists() && info.size() == (mb << 20))) toWriteMb += static_cast<double>(mb);
  }
  // Asked after the folder was made, so that the path exists on the disk being measured.
  const double freeMb = static_cast<double>(QStorageInfo(options.Dir).bytesAvailable()) / kMb;
  std::printf("files in %s: %.0f MB to write, %.0f MB free there (%.0f MB kept free)\n\n",
              qPrintable(options.Dir), toWriteMb, freeMb, kDiskMarginMb);
  std::fflush(stdout);

  // Free space is read only once, before the loop, so the megabytes generated since then are added
  // up here and counted against it.
  double written = 0;
  // Marks the files this run generated. Reused and skipped ones stay false, which is what spares
  // them in the cleanup.
  std::vector<bool> made(paths.size(), false);
  for (std::size_t s = 0; s < options.SizesMb.size(); ++s) {
    const long long mb = options.SizesMb[s];
    const QString& path = paths[s];
    const QFileInfo info(path);
    std::printf("== %lld MB, seed %llu: %s\n", mb, options.Seed, qPrintable(path));
    if (info.exists() && info.size() == (mb << 20)) {
      std::printf("  reused\n");
    } else if (written + static_cast<double>(mb) > freeMb - kDiskMarginMb) {
      // With 1500 MB free, 476 MB may be used: a 100 MB file is made, but 1000 MB more would come
      // to 1100 and is skipped. Later sizes are still tried.
      std::printf("  skipped: not enough free disk for it\n\n");
      continue;
    } else {
      TCaptureGenStats stats;
      std::string error;
      QElapsedTimer clock;
      clock.start();
      if (!GenerateCapture(QFile::encodeName(path).toStdString(),
                           static_cast<std::uint64_t>(mb) << 20, options.Seed, &stats, &error)) {
        std::printf("  not generated: %s\n\n", error.c_str());
        continue;
      }
      written += static_cast<double>(mb);
      made[s] = true;
      std::printf(
          "  generated in %.1f s: %llu records (the last torn), %llu unstamped, %llu of "
          "100 bytes or more (%llu at the 1022-byte cut), %llu Cyrillic, %llu with NUL, "
          "%llu ended by LF alone; stamps %lld to %lld\n",
          static_cast<double>(clock.elapsed()) / 1000,
          static_cast<unsigned long long>(stats.Records),
          static_cast<unsigned long long>(stats.Unstamped),
          static_cast<unsigned long long>(stats.LongLines),
          static_cast<unsigned long long>(stats.CutLines),
          static_cast<unsigned long long>(stats.Cyrillic),
          static_cast<unsigned long long>(stats.WithNul),
          static_cast<unsigned long long>(stats.LfOnly),
          static_cast<long long>(stats.FirstStampKey), static_cast<long long>(stats.LastStampKey));
    }
    // Done for generated and reused files alike, and before any timing, so the first tool to run
    // does not pay for the disk.
    std::printf("  cache warmed: read in %.0f ms\n", WarmCache(path));
    std::fflush(stdout);
    if (!options.TableOnly) {
      PrintReadingSide(path, static_cast<double>(mb));
      PrintWindow(self, path, static_cast<double>(mb));
    }
    PrintPatternTable(path, static_cast<double>(mb), options.Cpus);
    std::printf("\n");
  }

  if (!options.Keep) {
    // Deletion waits until all sizes are measured, so a size given twice finds its file again and
    // reuses it.
    for (std::size_t s = 0; s < paths.size(); ++s)
      if (made[s]) QFile::remove(paths[s]);
    if (madeDir) dir.rmdir(options.Dir);
  }
  std::printf("load average at the end %s\n", qPrintable(LoadAverage()));
  return 0;
}
