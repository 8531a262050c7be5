// The viewer window in a process of its own: the first screen, then (full) the
// paint probe and the peak resident size after indexing, filtering, finding and
// scrolling. Prints "key value" lines that the parent reads.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <set>

#include "ViewerBench.h"
#include "reading/CaptureDocument.h"
#include "ui/CaptureView.h"
#include "ui/CaptureWindow.h"
#include "ui/Dialogs.h"
#include "ui/Highlights.h"
#include "ui/TimelineStrip.h"

namespace {

constexpr int kFirstRowsTimeoutMs = 10000;

// The blank ends the key for the parent, so keys must hold none. Counts go out in this form too:
// 50 is printed as 50.000.
void Put(const char* key, double value) {
  std::printf("%s %.3f\n", key, value);
}
void Put(const QString& key, double value) {
  Put(qPrintable(key), value);
}

double MsSince(const QElapsedTimer& clock) {
  return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// Counts the paint events a widget gets, so a frame is known to have painted.
class TPaintCounter : public QObject {
 public:
  int Paints = 0;
  // Passes the event on after counting it, so the widget still paints.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++Paints;
    return QObject::eventFilter(watched, event);
  }
};

// The first paint of any text loads fonts and the style; the main window has
// done that long before a viewer is opened, so it is done here before timing.
void WarmUp() {
  QPlainTextEdit edit;
  edit.setPlainText(QStringLiteral("31-12-2026 22:00:00 00000000 [TCP] warm-up"));
  edit.show();
  edit.viewport()->repaint();
  QCoreApplication::processEvents();
}

// How many colours the viewport shows: one when nothing but the background was painted.
int Colours(QWidget* widget) {
  const QImage image = widget->grab().toImage();
  std::set<QRgb> colours;
  // The limit is checked between rows of pixels, so a busy image stops early and the result may go
  // past 100; it tells blank from drawn and is no exact number.
  for (int y = 0; y < image.height() && colours.size() < 100; ++y)
    for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
  return static_cast<int>(colours.size());
}

// Frames of one kind, from one run or more: their times, how many painted and how many
// moved the top row.
struct TFrames {
  std::vector<double> Times;
  int Painted = 0;
  int Moved = 0;
};

// Frames timed from the move to the end of a synchronous repaint; what was queued
// before a frame is handled outside its time. Page steps from the top, then jumps to
// the same random rows each time.
void MeasureFrames(TCaptureWindow* window, TFrames* pages, TFrames* jumps) {
  TCaptureView* view = window->View();
  QWidget* viewport = view->viewport();
  TPaintCounter counter;
  viewport->installEventFilter(&counter);
  QScrollBar* bar = view->verticalScrollBar();
  const auto frame = [&](const std::function<void()>& move, TFrames* frames) {
    QCoreApplication::processEvents();
    const int before = counter.Paints;
    const std::uint64_t top = view->TopRow();
    QElapsedTimer clock;
    clock.start();
    move();
    viewport->repaint();
    frames->Times.push_back(MsSince(clock));
    if (counter.Paints > before) ++frames->Painted;
    if (view->TopRow() != top) ++frames->Moved;
  };

  window->ScrollToRow(0);
  viewport->repaint();
  for (int i = 0; i < kProbeFrames; ++i)
    frame([&] { bar->triggerAction(QAbstractSlider::SliderPageStepAdd); }, pages);
  std::mt19937_64 random(1);
  const std::uint64_t rows = window->Document()->RowCount();
  for (int i = 0; i < kProbeFrames && rows > 0; ++i) {
    const std::uint64_t row = random() % rows;
    frame([&] { window->ScrollToRow(row); }, jumps);
  }
  viewport->removeEventFilter(&counter);
}

void ReportFrames(const QString& label, const char* kind, const TFrames& frames) {
  if (frames.Times.empty()) return;
  const QString key = QStringLiteral("paint.%1.%2.").arg(label, QLatin1String(kind));
  Put(key + QStringLiteral("median"), Median(frames.Times));
  Put(key + QStringLiteral("max"), *std::max_element(frames.Times.begin(), frames.Times.end()));
  Put(key + QStringLiteral("painted"), frames.Painted);
  Put(key + QStringLiteral("moved"), frames.Moved);
  Put(key + QStringLiteral("count"), static_cast<double>(frames.Times.size()));
}

void PaintProbe(TCaptureWindow* window, const QString& label) {
  TFrames pages, jumps;
  MeasureFrames(window, &pages, &jumps);
  ReportFrames(label, "page", pages);
  ReportFrames(label, "jump", jumps);
}

// The same frames without rules and with TenRules(), taking turns kRounds times, so that
// neither is the first to page through the file.
void RulesProbe(TCaptureWindow* window) {
  TFrames pages[2], jumps[2];
  for (int round = 0; round < kRounds; ++round) {
    for (int ruled = 0; ruled < 2; ++ruled) {
      Highlights().SetRules(ruled != 0 ? TenRules() : THighlightRules());
      MeasureFrames(window, &pages[ruled], &jumps[ruled]);
    }
  }
  Highlights().SetRules({});
  for (int ruled = 0; ruled < 2; ++ruled) {
    const QString label = ruled != 0 ? QStringLiteral("rules") : QStringLiteral("unruled");
    ReportFrames(label, "page", pages[ruled]);
    ReportFrames(label, "jump", jumps[ruled]);
  }
  // How much of what was paged through the rules colour.
  THighlighter rules(TenRules());
  const auto page = static_cast<std::size_t>(window->View()->PageRows());
  const std::vector<TCaptureRow> rows = window->Document()->ReadRows(0, page * (kProbeFrames + 1));
  int coloured = 0;
  for (const TCaptureRow& row : rows)
    if (rules.Match(row.Bytes.data(), row.Bytes.size()) != THighlightHit()) ++coloured;
  Put("rules_coloured", coloured);
  Put("rules_rows", static_cast<double>(rows.size()));
}

// Starts a scan and waits for its signal; the time from the call, or -1.
double Scan(TCaptureDocument* document, const std::function<bool()>& start,
            void (TCaptureDocument::*signal)(bool)) {
  bool finished = false;
  // Connected before the start, so a signal sent from within it is not missed. The lambda writes
  // to a local, hence the disconnect on both outcomes.
  const auto connection = QObject::connect(document, signal, [&](bool) { finished = true; });
  QElapsedTimer clock;
  clock.start();
  // A refused start skips the wait; that and a timeout both come back as -1.
  const bool ok = start() && WaitUntil([&] { return finished; }, kScanTimeoutMs);
  QObject::disconnect(connection);
  return ok ? MsSince(clock) : -1;
}

}  // namespace

THighlightRules TenRules() {
  struct TRuleEntry {
    const char* Text;
    bool MatchCase, Regex, WholeRow;
    std::uint32_t Rgb;
  };
  const TRuleEntry entries[] = {
      {"tcp_receive", true, false, true, 0xFFC8C8},
      {"EthArp", false, false, true, 0xC8F0C8},
      {"cwnd", false, false, false, 0xFFE0B0},
      {"192\\.168\\.1\\.[0-9]{3}", true, true, false, 0xC8DCFF},
      {"pbuf_", true, false, true, 0xE8D0FF},
      {"port [0-9]+$", true, true, true, 0xC8F0F0},
      {"mem_free", false, false, false, 0xFFF0A0},
      {"ошибка", false, false, true, 0xFFB0B0},
      {"0x[0-9a-f]{4}", false, true, false, 0xD0D0D0},
      {"sys_", true, false, true, 0xF0E0C8},
  };
  THighlightRules rules;
  for (const TRuleEntry& entry : entries) {
    THighlightRule rule;
    rule.Pattern = {QString::fromUtf8(entry.Text), entry.MatchCase, entry.Regex};
    rule.WholeRow = entry.WholeRow;
    rule.Rgb = entry.Rgb;
    rules.push_back(rule);
  }
  return rules;
}

int RunWindowProbe(const QString& path, bool full) {
  SetMessageBoxHook([](const TMessageBoxCall& call) {
    std::printf("error message box: %s\n", qPrintable(call.Text.simplified()));
  });
  WarmUp();
  Put("baseline_kb", static_cast<double>(ProcStatusKb("VmRSS")));

  QElapsedTimer clock;
  clock.start();
  TCaptureWindow* window = OpenCaptureWindow(path);
  if (window == nullptr) {
    std::printf("error OpenCaptureWindow gave no window\n");
    return 1;
  }
  TCaptureDocument* document = window->Document();
  // The timeline: when the index is done, and when the strip next holds every record; when
  // a filter or a find is done, and when the strip is built after it.
  TTimelineStrip* strip = window->View()->Timeline();
  double indexedAt = -1, densityAt = -1, scanDoneAt = -1, stripAfterScan = -1;
  const auto noteIndexed = [&] {
    if (indexedAt < 0 && document->Indexed()) indexedAt = MsSince(clock);
  };
  QObject::connect(document, &TCaptureDocument::recordsAdded, noteIndexed);
  QObject::connect(document, &TCaptureDocument::progressChanged, noteIndexed);
  QObject::connect(document, &TCaptureDocument::filterDone, [&] { scanDoneAt = MsSince(clock); });
  QObject::connect(document, &TCaptureDocument::findDone, [&] { scanDoneAt = MsSince(clock); });
  QObject::connect(strip, &TTimelineStrip::rebuilt, [&] {
    if (indexedAt >= 0 && densityAt < 0 && strip->Timeline().Records() == document->RecordCount())
      densityAt = MsSince(clock);
    if (scanDoneAt >= 0 && stripAfterScan < 0) stripAfterScan = MsSince(clock) - scanDoneAt;
  });
  if (!WaitUntil([&] { return document->RowCount() > 0; }, kFirstRowsTimeoutMs)) {
    std::printf("error no rows in %d ms\n", kFirstRowsTimeoutMs);
    return 1;
  }
  Put("rows_ms", MsSince(clock));
  window->View()->viewport()->repaint();
  Put("first_screen_ms", MsSince(clock));
  Put("first_screen_colours", Colours(window->View()->viewport()));
  Put("viewport_height", window->View()->viewport()->height());
  Put("page_rows", window->View()->PageRows());
  if (!full) return 0;

  if (!WaitUntil([&] { return document->Indexed(); }, kScanTimeoutMs)) {
    std::printf("error not indexed in %d s\n", kScanTimeoutMs / 1000);
    return 1;
  }
  Put("index_ms", MsSince(clock));
  Put("records", static_cast<double>(document->RecordCount()));
  if (!WaitUntil([&] { return densityAt >= 0; }, kScanTimeoutMs)) {
    std::printf("error the timeline never held every record\n");
    return 1;
  }
  Put("timeline_density_after_index_ms", densityAt - indexedAt);
  PaintProbe(window, QStringLiteral("plain"));
  RulesProbe(window);

  TTextPattern filter;
  filter.Text = QString::fromLatin1(kWindowFilter);
  filter.MatchCase = true;
  scanDoneAt = stripAfterScan = -1;
  Put("filter_ms",
      Scan(
          document, [&] { return document->SetFilter(filter); }, &TCaptureDocument::filterDone));
  Put("filter_rows", static_cast<double>(document->RowCount()));
  if (WaitUntil([&] { return stripAfterScan >= 0; }, kScanTimeoutMs))
    Put("timeline_after_filter_ms", stripAfterScan);
  PaintProbe(window, QStringLiteral("filtered"));

  TTextPattern find;
  find.Text = QString::fromLatin1(kWindowFind);
  scanDoneAt = stripAfterScan = -1;
  Put("find_ms",
      Scan(
          document, [&] { return document->SetFindPattern(find); }, &TCaptureDocument::findDone));
  Put("find_count", static_cast<double>(document->FindCount()));
  if (WaitUntil([&] { return stripAfterScan >= 0; }, kScanTimeoutMs))
    Put("timeline_after_find_ms", stripAfterScan);
  PaintProbe(window, QStringLiteral("found"));

  // A build of the timeline as the GUI thread makes it, with the filter and the find on.
  std::vector<double> builds;
  for (int i = 0; i < kProbeFrames; ++i) {
    QElapsedTimer build;
    build.start();
    strip->Rebuild();
    builds.push_back(MsSince(build));
  }
  Put("timeline_build_median_ms", Median(builds));
  Put("timeline_build_max_ms", *std::max_element(builds.begin(), builds.end()));
  Put("timeline_checkpoints", static_cast<double>(document->CheckpointTimes().size()));
  Put("timeline_knots", static_cast<double>(strip->Timeline().Knots()));
  Put("timeline_buckets", static_cast<double>(strip->Timeline().Buckets().size()));
  std::size_t empty = 0;
  for (const reading::TTimelineBucket& bucket : strip->Timeline().Buckets())
    empty += bucket.Records() == 0;
  Put("timeline_empty_buckets", static_cast<double>(empty));

  Put("hwm_kb", static_cast<double>(ProcStatusKb("VmHWM")));
  Put("rss_kb", static_cast<double>(ProcStatusKb("VmRSS")));
  window->close();
  QCoreApplication::processEvents();
  return 0;
}

std::map<QString, QString> RunWindowProbeProcess(const QString& self, const QString& path,
                                                 bool full) {
  std::map<QString, QString> figures;
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // The offscreen platform draws without a display; the rest of the environment is passed on as it
  // is.
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QStringList arguments{QStringLiteral("--window-probe=") + path};
  if (full) arguments << QStringLiteral("--full");
  process.start(self, arguments);
  // Ten minutes for the whole child, 2 * 300 s. When this fails the figures hold the error alone,
  // not what was printed so far.
  if (!process.waitForFinished(2 * kScanTimeoutMs)) {
    figures[QStringLiteral("error")] = QStringLiteral("window probe: ") + process.errorString();
    process.kill();
    process.waitForFinished();
    return figures;
  }
  for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
    const int blank = line.indexOf(' ');
    // Cuts at the first blank: "error not indexed in 300 s" gives the key "error" and the rest as
    // its text. The empty piece after the last line end has no blank and is skipped.
    if (blank > 0)
      figures[QString::fromLatin1(line.left(blank))] = QString::fromUtf8(line.mid(blank + 1));
  }
  // An error the child printed itself says more than its exit status, so it is kept.
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    if (figures.count(QStringLiteral("error")) == 0)
      figures[QStringLiteral("error")] =
          QStringLiteral("window probe ended with status %1").arg(process.exitCode());
  return figures;
}
