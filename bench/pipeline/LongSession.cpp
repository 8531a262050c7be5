/*
 * Feeds a shown log view a long run of numbered device lines and measures what the log's size
 * costs in GUI time, paints, memory, searches and scrolling. One line source and one running
 * sequence number pass through all the phases, so record n carries number n, which the read-back
 * check relies on. The order matters: a real-time stream into the empty log, the fast feed, the
 * check, streams with filter and find added, then searches and scrolling over a log that no longer
 * grows. The results gather in one struct, printed and judged against the memory target at the
 * end.
 */
#include "LongSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>

#include "PipelineRig.h"
#include "Scenarios.h"
#include "SimCategories.h"
#include "SimStream.h"
#include "reading/SpoolFile.h"
#include "ui/LogView.h"

namespace {

// The session log writes what waits every 33 ms: at 1,152 lines a second that is 38
// lines a flush, as the feed does it. The view is given its turn at the event loop
// (its paint) once a second's lines are in.
constexpr int kPerFlush = 38;
constexpr int kPerTurn = 1152;
// At 1,152 lines/s one hour is 4,147,200 lines; the hours printed for the session are worked out
// with this rate.
constexpr double kTopRate = kLinkBytesPerSecond / 40;  // lines/s, as in the other runs
constexpr int kVariants = 256;                         // per category
constexpr int kFrames = 50;                            // page steps, and jumps, per kind
constexpr int kChecks = 1000;                          // rows read back at random
constexpr int kScanTimeoutMs = 300000;
// Compared with the largest sampled resident memory less the empty view's baseline: 180 MB sampled
// over a baseline of 120 MB is 60 MB, and meets it.
constexpr double kMemoryTargetMb = 64;
constexpr double kMiB = 1048576.0;

double MsSince(const QElapsedTimer& clock) {
  return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// The device's lines, every category in turn as a session with all of them on sends
// them, at their own lengths: the simulated device's text, made once, with each
// line's sequence number put in.
class TLineSource {
 public:
  // Fills the pool category by category, kVariants lines each, the layout Line() computes its
  // index from. Making the text beforehand keeps its cost out of the timed feed.
  TLineSource() {
    for (std::size_t c = 0; c < zsim::kCategories.size(); ++c)
      for (int v = 0; v < kVariants; ++v) {
        // Both factors are prime and v stays below 256, so no two slots get the same first
        // argument; v = 2, c = 1 gives 15,838 + 104,729 = 120,567.
        std::string line =
            zsim::MakeDebugLine(static_cast<std::uint32_t>(v * 7919 + static_cast<int>(c) * 104729),
                                static_cast<int>(c), 0);
        line.resize(line.size() - 2);  // the CR LF, which the reader takes off
        FPool.push_back(std::move(line));
      }
  }
  // The category changes with every line, the variant once all categories had their turn. The
  // number is written into the pooled line itself, so the reference holds this text only until the
  // same slot comes round again, after categories × 256 lines. Use it before asking for more.
  const std::string& Line(std::uint64_t seq) {
    const std::size_t categories = zsim::kCategories.size();
    std::string& line = FPool[(seq % categories) * kVariants +
                              (seq / categories) % static_cast<std::uint64_t>(kVariants)];
    // Eight digits, filled from the right with leading zeros, replace the start of the line, so
    // the length stays as made. Numbers wrap at 10^8: 123,456,789 becomes 23456789. CheckRows()
    // applies the same remainder.
    std::uint64_t digits = seq % 100000000u;
    for (int i = 7; i >= 0; --i, digits /= 10)
      line[static_cast<std::size_t>(i)] = static_cast<char>('0' + digits % 10);
    return line;
  }
  double MeanBytes() const {  // with CR LF, as on the wire
    double total = 0;
    for (const std::string& line : FPool) total += static_cast<double>(line.size() + 2);
    return total / static_cast<double>(FPool.size());
  }

 private:
  std::vector<std::string> FPool;
};

// The log view with its paints timed while asked to.
class TTimedLogView : public TLogView {
 public:
  // Where paint times in milliseconds go; null leaves them unrecorded. The vector belongs to the
  // caller, who must set this back to null before the vector moves or goes out of scope.
  std::vector<double>* Paints = nullptr;

 protected:
  void paintEvent(QPaintEvent* event) override {
    QElapsedTimer clock;
    clock.start();
    TLogView::paintEvent(event);
    if (Paints != nullptr) Paints->push_back(MsSince(clock));
  }
};

TTextPattern Pattern(const char* text, bool matchCase, bool regex) {
  TTextPattern p;
  p.Text = QString::fromLatin1(text);
  p.MatchCase = matchCase;
  p.Regex = regex;
  return p;
}

// The capture viewer's benchmark looks for these in its files, beside grep.
const std::pair<const char*, TTextPattern> kSearches[] = {
    {"tcp_receive, match case", Pattern("tcp_receive", true, false)},
    {"EthArp, any case", Pattern("EthArp", false, false)},
    {"expression 192\\.168\\.1\\.[0-9]{3}", Pattern("192\\.168\\.1\\.[0-9]{3}", true, true)},
    {"\"] \", most lines", Pattern("] ", true, false)},
};
// And its window filters on this, then marks this among the rows shown.
const TTextPattern kFramesFilter = Pattern("tcp_receive", true, false);
const TTextPattern kFramesFind = Pattern("CWND", false, false);

// Free bytes where the spools go (the folder, or the nearest one above it there is).
std::uint64_t FreeBytes(std::filesystem::path folder) {
  // A relative path with no existing part ends up empty, which space() reports as an error. An
  // error counts as 0 bytes free, so the session is then skipped rather than started blind.
  std::error_code error;
  while (!folder.empty() && !std::filesystem::exists(folder, error)) folder = folder.parent_path();
  const std::filesystem::space_info space = std::filesystem::space(folder, error);
  return error ? 0 : space.available;
}

// Lines in real time at the top rate, handed over one at a time as the session does;
// the log writes and the view paints on their own timers.
TStreamPhase Stream(const QString& name, TTimedLogView& view, TLineSource& source,
                    std::uint64_t& seq, int seconds) {
  TStreamPhase phase;
  phase.Name = name;
  phase.RecordsBefore = view.Document()->RecordCount();
  const std::uint64_t first = seq;
  QElapsedTimer clock;
  QTimer feed;
  feed.setTimerType(Qt::PreciseTimer);
  feed.setInterval(5);
  QObject::connect(&feed, &QTimer::timeout, [&] {
    // The lines due come from the time elapsed, not from the number of ticks, so a late tick makes
    // up for what was missed. A 5 ms tick brings 5 or 6 lines (5.76 on average), a stall of 100 ms
    // about 115 at once.
    const auto due = first + static_cast<std::uint64_t>(MsSince(clock) * kTopRate / 1000.0);
    for (; seq < due; ++seq) {
      const std::string& line = source.Line(seq);
      view.AddDeviceLine(line.data(), line.size());
    }
  });
  TTimerWatch watch;
  view.Paints = &phase.PaintMs;
  const std::int64_t cpu0 = ThreadCpuUs();
  // The clock must run before the feed's first tick reads it.
  clock.start();
  feed.start();
  watch.Start();
  RunFor(seconds * 1000);
  watch.Stop();
  feed.stop();
  phase.Seconds = MsSince(clock) / 1000.0;
  // Microseconds of CPU over seconds × 10^4 give percent: 250,000 µs in 10 s is 2.5 %.
  phase.GuiPercent = static_cast<double>(ThreadCpuUs() - cpu0) / (phase.Seconds * 1e4);
  // The pointer leads into the local phase, which is about to be returned.
  view.Paints = nullptr;
  phase.Lines = static_cast<std::int64_t>(seq - first);
  phase.WorstTimerLateMs = watch.WorstLateMs();
  phase.WorstBusyMs = watch.WorstBusyMs();
  // Done after the figures are taken, so the wait for remaining writes and scans is not charged to
  // this phase and the next one starts with nothing pending.
  view.Flush();
  WaitForScans(view, kScanTimeoutMs);
  return phase;
}

// Each frame from the move to the end of a synchronous repaint; what was queued
// before it is handled outside its time.
void ScrollFrames(const QString& label, TTimedLogView& view, std::vector<TFrameTimes>& out) {
  // Following would pull the view back to the end; paused at row 0, the page steps have the whole
  // log ahead of them.
  view.SetFollowing(false);
  view.ScrollToRow(0);
  view.viewport()->repaint();
  QScrollBar* bar = view.verticalScrollBar();
  const auto frames = [&](const QString& kind, const std::function<void(int)>& move) {
    TFrameTimes times;
    times.Name = label + QStringLiteral(", ") + kind;
    for (int i = 0; i < kFrames; ++i) {
      QCoreApplication::processEvents();
      const std::uint64_t top = view.TopRow();
      QElapsedTimer clock;
      clock.start();
      move(i);
      view.viewport()->repaint();
      times.Ms.push_back(MsSince(clock));
      // A step that leaves the top row where it was, such as a page step at the end of a short
      // filtered list, is still timed but not counted as moved.
      if (view.TopRow() != top) ++times.Moved;
    }
    out.push_back(std::move(times));
  };
  frames(QStringLiteral("page steps"),
         [&](int) { bar->triggerAction(QAbstractSlider::SliderPageStepAdd); });
  // The fixed seed gives the same jumps in every run with the same number of rows. With no rows
  // the jumps are left out, since the remainder by zero would be undefined.
  std::mt19937_64 random(1);
  const std::uint64_t rows = view.Document()->RowCount();
  if (rows > 0) frames(QStringLiteral("jumps"), [&](int) { view.ScrollToRow(random() % rows); });
}

// Gives back the page cache's copy of the spool, as a long session's older part would
// have gone from it. False when the system would not.
bool DropFromCache(const QString& path) {
  const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY);
  if (fd < 0) return false;
  // The sync comes first because the kernel does not drop pages still waiting to be written.
  // posix_fadvise returns its error number directly, so 0 means the advice was accepted.
  const bool dropped = ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  ::close(fd);
  return dropped;
}

// From following the end to the first line shown.
double ToFirstLine(TTimedLogView& view, const std::function<void()>& before) {
  view.SetFollowing(true);
  QCoreApplication::processEvents();
  view.viewport()->repaint();
  // Runs outside the timing, after the repaint at the end of the log, so that what it does to the
  // page cache is not undone by that repaint.
  before();
  QElapsedTimer clock;
  clock.start();
  view.ScrollToRow(0);
  view.viewport()->repaint();
  const double ms = MsSince(clock);
  // The time counts only if the view really landed on the log's first record. With a filter on,
  // row 0 may be a later record and the answer would be -1, so callers clear the filter first.
  return view.TopRow() == 0 && view.Document()->RecordOfRow(0) == 0 ? ms : -1;
}

// Rows read back at random: each holds the line of its own sequence number.
QString CheckRows(TCaptureDocument* doc, std::uint64_t lines) {
  // Needs an unfiltered log and at least one line: the row number is taken as the sequence number,
  // and the remainder below divides by the number of lines.
  if (doc->RecordCount() != lines)
    return QStringLiteral("%1 records for %2 lines").arg(doc->RecordCount()).arg(lines);
  std::mt19937_64 random(2);
  int wrong = 0;
  for (int i = 0; i <= kChecks; ++i) {
    // The extra last round reads the final line, which random picks could miss, hence kChecks + 1
    // rows in the message.
    const std::uint64_t row = i == kChecks ? lines - 1 : random() % lines;
    const std::vector<TCaptureRow> rows = doc->ReadRows(row, 1);
    // The length is checked before the eight digits are read, so a cut-off row counts as wrong
    // instead of being read past its end.
    if (rows.empty() || !rows[0].HasStamp() || rows[0].Bytes.size() < rows[0].LineStart() + 8) {
      ++wrong;
      continue;
    }
    bool digits = true;
    std::uint64_t seq = 0;
    for (std::size_t i = 0; i < 8 && digits; ++i) {
      const char c = rows[0].Bytes[rows[0].LineStart() + i];
      digits = c >= '0' && c <= '9';
      seq = seq * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Row 100,000,005 must show 00000005. After a non-digit the value in seq means nothing, and
    // the first test settles it.
    if (!digits || seq != row % 100000000u) ++wrong;
  }
  return wrong == 0 ? QStringLiteral("verified")
                    : QStringLiteral("%1 of %2 rows read back wrong").arg(wrong).arg(kChecks + 1);
}

}  // namespace

TLongSessionResult RunLongSession(std::uint64_t lines, int streamSeconds, int repeats) {
  TLongSessionResult r;
  TLineSource source;
  // Covers the requested lines only. With a mean of 76 bytes, 10,000,000 lines come to 10^9 bytes.
  // The lines streamed after the feed have to fit in the 1,024 MiB asked for on top.
  const double estimate = static_cast<double>(lines) * (source.MeanBytes() + 24);
  const std::string folder = reading::TSpoolFile::Folder();
  if (static_cast<double>(FreeBytes(folder)) < estimate + 1024 * kMiB) {
    r.Note = QStringLiteral("skipped: %1 MB to write to %2 and less than 1 GB more free there")
                 .arg(estimate / kMiB, 0, 'f', 0)
                 .arg(QString::fromStdString(folder));
    return r;
  }
  TTimedLogView view;
  if (!ShowLogView(view)) {
    r.Note = QStringLiteral("view not shown");
    return r;
  }
  view.viewport()->repaint();
  RunFor(200);
  // Taken with the view shown and painted, so that later differences show the log's cost and not
  // that of opening a window.
  r.BaselineMb = ResidentMb();
  r.PeakSampledMb = r.BaselineMb;
  TCaptureDocument* doc = view.Document();
  std::uint64_t seq = 0;

  // This advances seq, and the feed below carries on from there. If streaming alone passes the
  // requested number, the feed adds nothing.
  r.Streams.push_back(Stream(QStringLiteral("the log empty"), view, source, seq, streamSeconds));

  // The rest of the session, as fast as it goes.
  TFrameTimes feeding;
  feeding.Name = QStringLiteral("paints while feeding, 1 a second of lines");
  view.Paints = &feeding.Ms;
  QElapsedTimer clock;
  clock.start();
  for (; seq < lines; ++seq) {
    const std::string& line = source.Line(seq);
    view.AddDeviceLine(line.data(), line.size());
    // Both steps go by the absolute sequence number, so the first batch may be short: from seq
    // 11,520 the first flush comes after 32 lines, at 11,552 = 304 × 38.
    if ((seq + 1) % kPerFlush == 0) view.Flush();
    if ((seq + 1) % kPerTurn == 0) {
      QCoreApplication::processEvents();
      r.PeakSampledMb = std::max(r.PeakSampledMb, ResidentMb());
    }
  }
  view.Flush();
  // The wait is part of the feed's time, which thus runs until the log is indexed as well as
  // written.
  const bool indexed = WaitForScans(view, kScanTimeoutMs);
  r.FeedSeconds = MsSince(clock) / 1000.0;
  QCoreApplication::processEvents();
  // Must come before feeding is moved into the results, or later paints would be added to the
  // moved-from local.
  view.Paints = nullptr;
  r.Frames.push_back(std::move(feeding));
  RunFor(200);
  r.AfterFeedMb = ResidentMb();
  r.PeakSampledMb = std::max(r.PeakSampledMb, r.AfterFeedMb);
  r.Lines = seq;
  r.Records = doc->RecordCount();
  // Checked while no filter is set, when rows and sequence numbers agree, and only once indexing
  // is complete, as the record count would otherwise fall short.
  r.Check = indexed ? CheckRows(doc, seq) : QStringLiteral("not indexed in time");

  r.Streams.push_back(
      Stream(QStringLiteral("%1 lines in").arg(seq), view, source, seq, streamSeconds));
  // Filter and find go on over every line that comes.
  if (!view.SetFilter(kFramesFilter) || !WaitForScans(view, kScanTimeoutMs)) {
    r.Note = QStringLiteral("filter refused");
    return r;
  }
  // The filter stays set while the lines arrive, and the next phase adds find on top of it, so
  // each stream carries the load of the one before.
  r.Streams.push_back(Stream(QStringLiteral("filter on"), view, source, seq, streamSeconds));
  if (!view.SetFindPattern(kFramesFind) || !WaitForScans(view, kScanTimeoutMs)) {
    r.Note = QStringLiteral("find refused");
    return r;
  }
  r.Streams.push_back(
      Stream(QStringLiteral("filter and find on"), view, source, seq, streamSeconds));
  view.SetFindPattern({});
  view.SetFilter({});
  r.PeakSampledMb = std::max(r.PeakSampledMb, ResidentMb());

  // Filter and find over all of it, each from none.
  for (const auto& [name, pattern] : kSearches) {
    TLongSearch search;
    search.Name = QString::fromLatin1(name);
    for (int i = 0; i < repeats; ++i) {
      QElapsedTimer scan;
      scan.start();
      // A refused pattern skips the wait and its time is not kept.
      const bool filtered = view.SetFilter(pattern) && WaitForScans(view, kScanTimeoutMs);
      const double filterMs = MsSince(scan);
      // Read while the filter is on; clearing it brings every row back, so that find searches the
      // whole log and not just the filter's rows.
      search.Rows = doc->RowCount();
      view.SetFilter({});
      scan.start();
      const bool found = view.SetFindPattern(pattern) && WaitForScans(view, kScanTimeoutMs);
      const double findMs = MsSince(scan);
      search.Found = view.FindMatchCount();
      r.PeakSampledMb = std::max(r.PeakSampledMb, ResidentMb());
      view.SetFindPattern({});
      // A negative time means none kept yet; after that the shorter one wins. If no repeat
      // succeeds it stays as it was, and the table shows a dash.
      if (filtered && (search.FilterMs < 0 || filterMs < search.FilterMs))
        search.FilterMs = filterMs;
      if (found && (search.FindMs < 0 || findMs < search.FindMs)) search.FindMs = findMs;
    }
    r.Searches.push_back(search);
  }

  ScrollFrames(QStringLiteral("every row"), view, r.Frames);
  view.SetFilter(kFramesFilter);
  WaitForScans(view, kScanTimeoutMs);
  ScrollFrames(QStringLiteral("filtered"), view, r.Frames);
  view.SetFindPattern(kFramesFind);
  WaitForScans(view, kScanTimeoutMs);
  ScrollFrames(QStringLiteral("filtered, find marks"), view, r.Frames);
  r.PeakSampledMb = std::max(r.PeakSampledMb, ResidentMb());
  // Both must be off for the next measurement, which expects record 0 in row 0.
  view.SetFindPattern({});
  view.SetFilter({});

  r.FirstLineMs = ToFirstLine(view, [] {});
  const QString spool = view.Log().SpoolPath();
  bool dropped = false;
  // Same move as before, but the spool's pages are given up just before the clock starts, so the
  // first line may have to come from the disk.
  r.FirstLineColdMs = ToFirstLine(view, [&] { dropped = DropFromCache(spool); });
  if (!dropped) r.ColdNote = QStringLiteral("the system kept the spool's pages");
  // No lines were added since the last stream, so this is also the size the searches faced, and
  // their MB/s are worked out from it. This overload throws if the file cannot be read.
  r.SpoolBytes = static_cast<std::uint64_t>(std::filesystem::file_size(spool.toStdString()));

  RunFor(200);
  r.AfterMb = ResidentMb();
  r.PeakSampledMb = std::max(r.PeakSampledMb, r.AfterMb);
  // The process's own high-water mark also catches peaks between two samples, but it includes
  // whatever ran earlier in the same process.
  r.HwmMb = ProcessPeakMb();
  // Set only here: after an early return the printing shows just the note.
  r.Ran = true;
  return r;
}

namespace {

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(i, values.size() - 1)];
}

// Milliseconds, then MB/s in brackets: 512 MiB in 250 ms reads "250.0 (2048)".
QString Speed(double ms, std::uint64_t bytes) {
  if (ms <= 0) return QStringLiteral("-");
  return QStringLiteral("%1 (%2)")
      .arg(ms, 0, 'f', 1)
      .arg(static_cast<double>(bytes) / kMiB / (ms / 1000.0), 0, 'f', 0);
}

}  // namespace

void PrintLongSession(const TLongSessionResult& r) {
  std::printf(
      "(j) long session: the device's lines, at their own lengths, fed to a shown log view\n"
      "  through AddDeviceLine, %d to a flush\n",
      kPerFlush);
  if (!r.Ran) {
    std::printf("  did not run: %s\n\n", qPrintable(r.Note));
    return;
  }
  std::printf(
      "  %llu lines (%.1f h at %.0f lines/s) in %.1f s; spool %.1f MB, %llu records; "
      "rows read back: %s\n",
      static_cast<unsigned long long>(r.Lines), static_cast<double>(r.Lines) / kTopRate / 3600,
      kTopRate, r.FeedSeconds, static_cast<double>(r.SpoolBytes) / kMiB,
      static_cast<unsigned long long>(r.Records), qPrintable(r.Check));
  std::printf(
      "  VmRSS of the empty view, shown: %.1f MB; above it after the feed %.1f MB, "
      "largest sampled %.1f MB,\n  at the end %.1f MB; VmHWM %.1f MB (%.1f above)\n",
      r.BaselineMb, r.AfterFeedMb - r.BaselineMb, r.PeakSampledMb - r.BaselineMb,
      r.AfterMb - r.BaselineMb, r.HwmMb, r.HwmMb - r.BaselineMb);
  std::printf("  target at most %.0f MB above the empty view: %s\n", kMemoryTargetMb,
              r.PeakSampledMb - r.BaselineMb <= kMemoryTargetMb ? "met" : "MISSED");
  std::printf("  streaming at %.0f lines/s, following:\n", kTopRate);
  std::printf("    %-28s %9s %6s %6s %7s %8s %8s %8s %12s\n", "", "records", "lines", "GUI %",
              "paints", "median", "p99", "max ms", "timer late");
  for (const TStreamPhase& s : r.Streams)
    std::printf("    %-28s %9llu %6lld %6.2f %7zu %8.2f %8.2f %8.2f %5.1f (%4.1f)\n",
                qPrintable(s.Name), static_cast<unsigned long long>(s.RecordsBefore),
                static_cast<long long>(s.Lines), s.GuiPercent, s.PaintMs.size(),
                Percentile(s.PaintMs, 0.5), Percentile(s.PaintMs, 0.99), Percentile(s.PaintMs, 1.0),
                s.WorstTimerLateMs, s.WorstBusyMs);
  std::printf(
      "  filter and find over the whole log, from the call to the end of the scan, best\n"
      "  of the repeats; ms (MB/s of the spool):\n");
  std::printf("    %-34s %16s %9s %16s %9s\n", "", "filter", "rows", "find", "found");
  for (const TLongSearch& s : r.Searches)
    std::printf("    %-34s %16s %9llu %16s %9lld\n", qPrintable(s.Name),
                qPrintable(Speed(s.FilterMs, r.SpoolBytes)),
                static_cast<unsigned long long>(s.Rows), qPrintable(Speed(s.FindMs, r.SpoolBytes)),
                static_cast<long long>(s.Found));
  std::printf(
      "  frames, paused, each to the end of a synchronous repaint (the feed's: the paint):\n");
  std::printf("    %-44s %6s %8s %8s %8s %6s\n", "", "frames", "median", "p99", "max ms", "moved");
  // The feed's entry was filled by paints, not by moves, so only the scrolled ones count moved
  // frames.
  for (const TFrameTimes& f : r.Frames)
    std::printf("    %-44s %6zu %8.2f %8.2f %8.2f %6d\n", qPrintable(f.Name), f.Ms.size(),
                Percentile(f.Ms, 0.5), Percentile(f.Ms, 0.99), Percentile(f.Ms, 1.0), f.Moved);
  // The text behind qPrintable lives only until the end of the full statement, so the note has to
  // be built inside the call.
  std::printf(
      "  from following the end to the first line: %.2f ms, the spool in the page cache;\n"
      "  %.2f ms with its pages dropped from it%s\n\n",
      r.FirstLineMs, r.FirstLineColdMs,
      r.ColdNote.isEmpty() ? "" : qPrintable(QStringLiteral(" (") + r.ColdNote + ")"));
}
