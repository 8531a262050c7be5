#include "ui/CaptureView.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "capture/DeviceText.h"
#include "reading/RecordScan.h"
#include "ui/Highlights.h"
#include "ui/LogOverlays.h"
#include "ui/TimelineStrip.h"

namespace {

// A scroll bar counts in int: past this many rows it stands for a share of the file.
constexpr std::uint64_t kBarLimit = 1u << 30;
constexpr int kMargin = 4;
constexpr int kSpansPerLine = 200;  // highlights in one line, at most
const QColor kStampColor(128, 128, 128);

// A time span as the time column shows it: "+H:MM:SS.zzz", or under a minute, when
// `short` is asked for, "+S.zzz". A span below zero (the clock was set back) has a minus.
QString Span(std::int64_t ms, bool shortForm) {
  const QChar sign = ms < 0 ? QLatin1Char('-') : QLatin1Char('+');
  const std::uint64_t a = ms < 0 ? static_cast<std::uint64_t>(-ms) : static_cast<std::uint64_t>(ms);
  const auto part = [](std::uint64_t v, int width) {
    return QString::number(v).rightJustified(width, QLatin1Char('0'));
  };
  if (shortForm && a < 60000)
    return sign + QString::number(a / 1000) + QLatin1Char('.') + part(a % 1000, 3);
  return sign + QString::number(a / 3600000) + QLatin1Char(':') + part(a / 60000 % 60, 2) +
         QLatin1Char(':') + part(a / 1000 % 60, 2) + QLatin1Char('.') + part(a % 1000, 3);
}

const QColor kFindColor(255, 222, 80);
// The stamp's grey on a row a rule coloured: darker on a light colour, lighter on a dark one.
const QColor kStampOnColour(80, 80, 80);
const QColor kStampOnDark(200, 200, 200);

// A row coloured dark by a rule keeps its text readable.
bool IsDark(const QColor& colour) {
  return qGray(colour.rgb()) < 128;
}
// An event row: a band across the row, a bar at its start.
const QColor kEventBand(222, 234, 248);
const QColor kEventBar(70, 110, 180);
constexpr int kEventBarWidth = 3;
// A marked row: a tint across it, a sign in the margin.
const QColor kMarkBand(255, 236, 200);
const QColor kMarkSign(230, 120, 0);
constexpr int kMarkWidth = 12;

// Control bytes would be drawn as nothing, or cut the text short: their pictures
// (U+2400 on) stand for them, one character for one, so positions stay.
void PictureControls(QString& text) {
  for (QChar& c : text) {
    const char16_t u = c.unicode();
    if (u < 0x20)
      c = QChar(char16_t(0x2400 + u));
    else if (u == 0x7F)
      c = QChar(char16_t(0x2421));
  }
}

// A line as it shows with its tabs at every eighth column, as a terminal and a rich edit
// show them; `columns` gets the column each character starts at, and one more entry for
// the end.
constexpr int kTabColumns = 8;
QString ExpandTabs(const QString& line, std::vector<int>& columns) {
  QString shown;
  shown.reserve(line.size() + kTabColumns);
  columns.resize(static_cast<std::size_t>(line.size()) + 1);
  for (qsizetype i = 0; i < line.size(); ++i) {
    columns[static_cast<std::size_t>(i)] = static_cast<int>(shown.size());
    if (line.at(i) == u'\t')
      shown.append(QString(kTabColumns - shown.size() % kTabColumns, QLatin1Char(' ')));
    else
      shown.append(line.at(i));
  }
  columns.back() = static_cast<int>(shown.size());
  return shown;
}

}  // namespace

// The margin beside the rows: what it shows is the view's to paint.
class TRowGutter : public QWidget {
 public:
  explicit TRowGutter(TCaptureView* view) : QWidget(view), FView(view) {
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Щелчок ставит или снимает метку (Ctrl+M)"));
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    FView->PaintGutter(painter, event->rect());
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) FView->GutterPressed(event->position().toPoint().y());
  }
  void wheelEvent(QWheelEvent* event) override {
    QApplication::sendEvent(FView->viewport(), event);
  }

 private:
  TCaptureView* FView;
};

// Qt fills a large area on its thread pool, which costs more in waking the threads than
// it saves at this size, many times a second: the area goes in strips too low for that.
void FillInStrips(QPainter& painter, const QRect& area, const QBrush& brush) {
  constexpr int kStrip = 48;
  for (int y = area.top(); y <= area.bottom(); y += kStrip)
    painter.fillRect(QRect(area.left(), y, area.width(), std::min(kStrip, area.bottom() + 1 - y)),
                     brush);
}

TCaptureView::TCaptureView(TCaptureDocument* document, QWidget* parent)
    : QAbstractScrollArea(parent), FDoc(document) {
  setVerticalScrollBar(new TLogScrollBar(Qt::Vertical, this));
  setHorizontalScrollBar(new TLogScrollBar(Qt::Horizontal, this));
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // With both bars always on, the area's check on every range change only lays the bars
  // out again, which repaints them and everything beneath them at every refresh while
  // the rows grow. Without this slot's name (another Qt) that stays as it is.
  for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()})
    disconnect(bar, SIGNAL(rangeChanged(int, int)), this, SLOT(_q_showOrHideScrollBars()));
  // The rows paint every pixel of the viewport: nothing beneath it needs painting first.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setAutoFillBackground(false);
  viewport()->setCursor(Qt::IBeamCursor);
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setStyleStrategy(QFont::StyleStrategy(fixed.styleStrategy() | QFont::PreferNoShaping));
  setFont(fixed);
  TakeFont();

  QScrollBar* bar = verticalScrollBar();
  connect(bar, &QScrollBar::actionTriggered, this, [this, bar](int) {
    const bool atEnd = bar->sliderPosition() >= bar->maximum();
    if (atEnd != FFollowing) SetFollowing(atEnd);
  });
  connect(FDoc, &TCaptureDocument::recordsAdded, this, &TCaptureView::RecordsAdded);
  connect(FDoc, &TCaptureDocument::filterDone, this, [this] { RowsReplaced(); });
  connect(FDoc, &TCaptureDocument::headDropped, this, [this](std::uint64_t n) {
    const auto down = [n](std::int64_t& record) {
      record = record >= static_cast<std::int64_t>(n) ? record - static_cast<std::int64_t>(n) : -1;
    };
    down(FAnchor);
    down(FCurrent);
    if (FAnchor < 0 || FCurrent < 0) FAnchor = FCurrent = -1;
    FTopRecord = FTopRecord >= n ? FTopRecord - n : 0;
    FFirstMs = -2;
    FSightColours.clear();  // the record numbers mean other records now
    RowsReplaced();
    FGutter->update();
  });
  connect(FDoc, &TCaptureDocument::reopened, this, [this] {
    FSightColours.clear();
    FFirstMs = -2;
    FAnchor = FCurrent = -1;
    FTopRecord = 0;
    FWasIndexed = false;
    RowsReplaced();
  });
  connect(FDoc, &TCaptureDocument::findDone, this, &TCaptureView::FindCounted);
  // The end of the first reading may come without new records: what comes after it is new.
  connect(FDoc, &TCaptureDocument::progressChanged, this, [this] {
    if (FDoc->Indexed() && FKnownRows == FDoc->RowCount()) FWasIndexed = true;
  });

  FGutter = new TRowGutter(this);
  connect(FDoc, &TCaptureDocument::marksChanged, this, [this] {
    viewport()->update();
    FGutter->update();
  });

  connect(&Highlights(), &THighlights::changed, this, [this] {
    FSightColours.clear();
    KeepColours();
    viewport()->update();
  });

  FRefresh.setSingleShot(true);
  connect(&FRefresh, &QTimer::timeout, this, &TCaptureView::ShowRecordsAdded);
  FBadge = MakeBadge(this);
  FPaused = MakePauseNote(this, [this] { SetFollowing(true); });
  FTimeline = new TTimelineStrip(this);
  SetTimelineShown(true);
  UpdateBars();
}

void TCaptureView::SetTimelineShown(bool shown) {
  if (shown == FTimelineShown) return;
  FTimelineShown = shown;
  // Its room between the rows and the scroll bar.
  PlaceMargins();
  FTimeline->setVisible(shown);
  Q_EMIT timelineShownChanged(shown);
}

// ---- Rows

int TCaptureView::PageRows() const {
  // Counts whole rows, and at least one so that paging still moves in a tiny window. With 105
  // pixels and rows of 20 it gives 5; RowsInSight reads a sixth for the row cut off at the bottom.
  return std::max(1, viewport()->height() / FRowHeight);
}

// The comparison keeps the unsigned subtraction from wrapping when the rows do not fill a page: 3
// rows on a page of 5 give 0.
std::uint64_t TCaptureView::MaxTop() const {
  const std::uint64_t rows = FDoc->RowCount();
  const auto page = static_cast<std::uint64_t>(PageRows());
  return rows > page ? rows - page : 0;
}

void TCaptureView::SetTop(std::uint64_t top) {
  top = std::min(top, MaxTop());
  if (top != FTop) FSightValid = false;
  FTop = top;
  if (FDoc->RowCount() > 0) FTopRecord = FDoc->RecordOfRow(top);
  UpdateBars();
  viewport()->update();
  FGutter->update();
}

// Following is judged after SetTop has clamped the row, so a scroll that lands on the last page
// leaves it on.
void TCaptureView::ScrollToRow(std::uint64_t row) {
  SetTop(row);
  if (FFollowing && FTop < MaxTop()) SetFollowing(false);
}

void TCaptureView::RecordsAdded() {
  const std::uint64_t rows = FDoc->RowCount();
  // Records the first reading brings are not new: only what the file grows by.
  if (!FFollowing && rows > FKnownRows && FWasIndexed) FSincePause += rows - FKnownRows;
  const bool reachesEnd = FTop + static_cast<std::uint64_t>(PageRows()) + 1 >= FKnownRows;
  FKnownRows = rows;
  FWasIndexed = FDoc->Indexed();
  // The last row in sight may have been a torn record that is whole now.
  if (reachesEnd) FNewInSight = true;
  FRefreshDue = true;
  if (FRefresh.isActive()) return;
  // Shown at once when it can be read line by line; lines that come faster than that
  // (a page or more since the last refresh) are shown ten times a second, and a paused
  // view, where only the counts and the scroll bar change, four times.
  const bool flood = FFollowing && rows >= FShownRows + static_cast<std::uint64_t>(PageRows());
  const int wait = !FFollowing ? kQuietRefreshMs : flood ? kFloodRefreshMs : 0;
  const qint64 since = FLastRefresh.isValid() ? FLastRefresh.elapsed() : wait;
  if (since >= wait) {
    ShowRecordsAdded();
  } else {
    FRefresh.start(static_cast<int>(wait - since));
  }
}

void TCaptureView::ShowRecordsAdded() {
  FRefresh.stop();
  if (!FRefreshDue) return;
  FRefreshDue = false;
  FLastRefresh.restart();
  FShownRows = FDoc->RowCount();
  if (FFollowing) {
    const std::uint64_t before = FTop;
    const std::uint64_t top = MaxTop();
    const auto page = static_cast<std::uint64_t>(PageRows());
    if (top > before && top - before < page && FSightValid) {
      // A few rows more at the end: what is on screen moves up, and only the new rows,
      // with the one that was last (a torn record may have grown), are painted.
      const int shift = static_cast<int>(top - before) * FRowHeight;
      FSightValid = false;
      FTop = top;
      FTopRecord = FDoc->RecordOfRow(top);
      UpdateBars();
      viewport()->scroll(0, -shift);
      const int lastBefore = static_cast<int>(page - (top - before) - 1) * FRowHeight;
      viewport()->update(0, lastBefore, viewport()->width(), viewport()->height() - lastBefore);
      FGutter->scroll(0, -shift);
      FGutter->update(0, lastBefore, FGutter->width(), FGutter->height() - lastBefore);
    } else {
      FSightValid = false;
      SetTop(top);
    }
  } else {
    UpdateBars();
    if (FNewInSight) {
      FSightValid = false;
      viewport()->update();
    }
  }
  FNewInSight = false;
  UpdateOverlays();
}

void TCaptureView::RowsReplaced() {
  FSightValid = false;
  FRefreshDue = false;
  FRefresh.stop();
  FKnownRows = FShownRows = FDoc->RowCount();
  FSincePause = 0;
  if (FFollowing) {
    SetTop(MaxTop());
  } else {
    // The same place in the file: the record that was at the top, or the first
    // shown one after it.
    SetTop(FDoc->RowOfRecord(FTopRecord));
  }
  UpdateOverlays();
  NotifyFindCount();
}

const std::vector<TCaptureRow>& TCaptureView::RowsInSight() {
  const auto count = static_cast<std::size_t>(PageRows() + 1);
  if (!FSightValid || FSightTop != FTop || FSightCount != count) {
    FSight = FDoc->ReadRows(FTop, count);
    FSightMsBefore = -2;
    FSightTop = FTop;
    FSightCount = count;
    FSightValid = true;
    KeepColours();
  }
  return FSight;
}

void TCaptureView::KeepColours() {
  std::vector<TRowColours> before = std::move(FSightColours);
  FSightColours.assign(FSight.size(), {});
  if (before.empty()) return;
  // Both are in record order.
  auto from = before.begin();
  for (std::size_t i = 0; i < FSight.size(); ++i) {
    const TCaptureRow& row = FSight[i];
    from = std::lower_bound(
        from, before.end(), row.Record,
        [](const TRowColours& c, std::uint64_t record) { return c.Record < record; });
    if (from == before.end()) break;
    if (from->Known && from->Record == row.Record && from->Size == row.Bytes.size())
      FSightColours[i] = std::move(*from);
  }
}

const TCaptureView::TRowColours& TCaptureView::ColoursOf(std::size_t i, const QString& line) {
  if (FSightColours.size() != FSight.size()) FSightColours.resize(FSight.size());
  TRowColours& colours = FSightColours[i];
  if (colours.Known) return colours;
  const TCaptureRow& row = FSight[i];
  THighlighter& rules = Highlights().Highlighter();
  colours.Record = row.Record;
  colours.Size = row.Bytes.size();
  colours.Known = true;
  colours.Hit = rules.Match(row.Bytes.data(), row.Bytes.size());
  if (colours.Hit.Spans >= 0)
    colours.Spans = rules.Matcher(colours.Hit.Spans).Spans(line, kSpansPerLine);
  return colours;
}

std::uint64_t TCaptureView::RowAt(int y) const {
  const std::uint64_t rows = FDoc->RowCount();
  if (rows == 0) return 0;
  const std::int64_t offset = y < 0 ? -1 - (-y - 1) / FRowHeight : y / FRowHeight;
  const std::int64_t row = static_cast<std::int64_t>(FTop) + offset;
  return static_cast<std::uint64_t>(
      std::clamp<std::int64_t>(row, 0, static_cast<std::int64_t>(rows - 1)));
}

// RowOfRecord gives the first shown row at or after the record, so the row is turned back into a
// record to see whether it is the same one. A current record hidden by the filter gives -1.
std::int64_t TCaptureView::CurrentRow() const {
  if (FCurrent < 0) return -1;
  const auto record = static_cast<std::uint64_t>(FCurrent);
  const std::uint64_t row = FDoc->RowOfRecord(record);
  if (row >= FDoc->RowCount() || FDoc->RecordOfRow(row) != record) return -1;
  return static_cast<std::int64_t>(row);
}

QString TCaptureView::Shown(const TCaptureRow& row, bool stamp) {
  if (stamp)
    return row.HasStamp()
               ? QString::fromLatin1(row.Bytes.data(), static_cast<qsizetype>(row.StampLength) - 1)
               : QString();
  const std::size_t start = std::min(row.LineStart(), row.Bytes.size());
  return DecodeDeviceText(row.Bytes.data() + start, row.Bytes.size() - start);
}

// ---- Painting

void TCaptureView::TakeFont() {
  const QFontMetrics metrics(font());
  FRowHeight = std::max(1, metrics.height());
  FCharWidth = std::max<qreal>(1, QFontMetricsF(font()).horizontalAdvance(QLatin1Char('0')));
  // The column widens once a stamp with milliseconds has been in sight.
  const QString widest = FTimeShown == TTimeShown::SinceFirst ? QStringLiteral("+000:00:00.000")
                         : FTimeShown == TTimeShown::SincePrevious ? QStringLiteral("+00:00:00.000")
                         : FMsStamps ? QStringLiteral("00-00-0000 00:00:00.000")
                                     : QStringLiteral("00-00-0000 00:00:00");
  FStampWidth = metrics.horizontalAdvance(widest) + static_cast<int>(std::ceil(2 * FCharWidth));
  FSightValid = false;
  UpdateBars();
}

void TCaptureView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) TakeFont();
}

void TCaptureView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  FillInStrips(painter, event->rect(), palette().base());
  const std::vector<TCaptureRow>& rows = RowsInSight();
  if (!FMsStamps && std::any_of(rows.begin(), rows.end(), [](const TCaptureRow& row) {
        return row.StampLength > reading::kStampLength;
      })) {
    FMsStamps = true;
    TakeFont();
  }
  const QFontMetrics metrics(font());
  const int width = viewport()->width();
  const int stampX = kMargin - horizontalScrollBar()->value();
  const int lineX = stampX + FStampWidth;
  // Only the characters that can be in sight are drawn: a 1,022-byte line costs
  // what the window's width costs.
  const int firstChar = lineX < 0 ? static_cast<int>(-lineX / FCharWidth) : 0;
  const int charsInSight = static_cast<int>(width / FCharWidth) + 2;
  const TTextMatcher& find = FDoc->FindPattern();
  std::int64_t low = -1;
  std::int64_t high = -1;
  if (FAnchor >= 0 && FCurrent >= 0) {
    low = std::min(FAnchor, FCurrent);
    high = std::max(FAnchor, FCurrent);
  }
  int longest = FLongest;
  // The stamp before the first row in sight, looked for once per change of the rows.
  if (FTimeShown == TTimeShown::SincePrevious && FSightMsBefore == -2)
    FSightMsBefore = rows.empty() ? -1 : MsBefore(FTop);
  std::int64_t msBefore = FTimeShown == TTimeShown::SincePrevious ? FSightMsBefore : -1;
  const bool rules = !Highlights().Highlighter().IsEmpty();
  const THighlightRules& ruleList = Highlights().Rules();
  std::vector<int> columns;  // of a line with tabs: where each of its characters shows
  bool tabs = false;
  const auto column = [&](int index) {
    return tabs ? columns[static_cast<std::size_t>(index)] : index;
  };
  const auto fillSpans = [&](const QList<TTextSpan>& spans, int y, const QColor& colour) {
    for (const TTextSpan& span : spans) {
      if (span.Length == 0) continue;
      const int from = std::max(column(span.Start), firstChar);
      const int to = std::min(column(span.Start + span.Length), firstChar + charsInSight);
      if (from >= to) continue;
      painter.fillRect(QRectF(lineX + from * FCharWidth, y, (to - from) * FCharWidth, FRowHeight),
                       colour);
    }
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TCaptureRow& row = rows[i];
    const int y = static_cast<int>(i) * FRowHeight;
    if (y > event->rect().bottom()) break;
    // Above what is to be painted (the rest was scrolled into place).
    if (y + FRowHeight <= event->rect().top()) {
      if (row.HasStamp()) msBefore = row.Ms;
      continue;
    }
    const auto record = static_cast<std::int64_t>(row.Record);
    const bool selected = record >= low && record <= high && low >= 0;
    QString line = Shown(row, false);
    // The selection shows over the rules' colours; a rule's colour over an event's band.
    const TRowColours* colours = rules && !selected ? &ColoursOf(i, line) : nullptr;
    QColor rowColour;
    if (colours != nullptr && colours->Hit.Row >= 0)
      rowColour = QColor(QRgb(ruleList[static_cast<std::size_t>(colours->Hit.Row)].Rgb));
    if (selected) {
      painter.fillRect(0, y, width, FRowHeight, palette().highlight());
    } else if (rowColour.isValid()) {
      painter.fillRect(0, y, width, FRowHeight, rowColour);
    } else if (row.Event) {
      painter.fillRect(0, y, width, FRowHeight, kEventBand);
    } else if (FDoc->IsMarked(row.Record)) {
      painter.fillRect(0, y, width, FRowHeight, kMarkBand);
    }
    if (row.Event) painter.fillRect(0, y, kEventBarWidth, FRowHeight, kEventBar);
    const bool dark = rowColour.isValid() && IsDark(rowColour);
    const QColor text = selected ? palette().highlightedText().color()
                        : dark   ? QColor(Qt::white)
                                 : palette().text().color();
    const int baseline = y + metrics.ascent();
    if (row.HasStamp()) {
      painter.setPen(selected              ? text
                     : dark                ? kStampOnDark
                     : rowColour.isValid() ? kStampOnColour
                                           : kStampColor);
      painter.drawText(stampX, baseline, TimeOf(row, msBefore));
      msBefore = row.Ms;
    }
    tabs = line.contains(u'\t');
    const QString shown = tabs ? ExpandTabs(line, columns) : line;
    longest = std::max(longest, static_cast<int>(shown.size()));
    if (colours != nullptr && colours->Hit.Spans >= 0)
      fillSpans(colours->Spans, y,
                QColor(QRgb(ruleList[static_cast<std::size_t>(colours->Hit.Spans)].Rgb)));
    if (!find.IsEmpty()) fillSpans(find.Spans(line, kSpansPerLine), y, kFindColor);
    if (firstChar < shown.size()) {
      QString slice = shown.mid(firstChar, charsInSight);
      PictureControls(slice);
      painter.setPen(text);
      painter.drawText(QPointF(lineX + firstChar * FCharWidth, baseline), slice);
    }
    if (record == FCurrent && hasFocus()) {
      painter.setPen(QPen(palette().text().color(), 1, Qt::DotLine));
      painter.drawRect(0, y, width - 1, FRowHeight - 1);
    }
  }
  if (longest > FLongest) {
    FLongest = longest;
    QMetaObject::invokeMethod(
        this, [this] { UpdateBars(); }, Qt::QueuedConnection);
  }
}

void TCaptureView::UpdateBars() {
  UpdateGutter();
  FSettingBars = true;
  QScrollBar* bar = verticalScrollBar();
  const std::uint64_t maxTop = MaxTop();
  if (maxTop <= kBarLimit) {
    bar->setRange(0, static_cast<int>(maxTop));
    bar->setValue(static_cast<int>(FTop));
  } else {
    bar->setRange(0, static_cast<int>(kBarLimit));
    bar->setValue(static_cast<int>(std::llround(static_cast<double>(FTop) * kBarLimit / maxTop)));
  }
  bar->setPageStep(PageRows());
  bar->setSingleStep(1);
  QScrollBar* across = horizontalScrollBar();
  const int full =
      kMargin + FStampWidth + static_cast<int>(std::ceil(FLongest * FCharWidth)) + kMargin;
  across->setRange(0, std::max(0, full - viewport()->width()));
  across->setPageStep(viewport()->width());
  across->setSingleStep(static_cast<int>(4 * FCharWidth));
  FSettingBars = false;
}

// ---- The margin: marks and record numbers

int TCaptureView::GutterWidth() const {
  if (!FNumbersShown) return kMarkWidth;
  return kMarkWidth + static_cast<int>(std::ceil(FGutterDigits * FCharWidth)) + kMargin;
}

void TCaptureView::UpdateGutter() {
  if (FGutter == nullptr) return;
  const std::uint64_t last = FDoc->DroppedRecords() + FDoc->RecordCount();
  const int digits = std::max(3, static_cast<int>(QString::number(last).size()));
  const int before = GutterWidth();
  FGutterDigits = digits;
  const int width = GutterWidth();
  if (width != before || viewportMargins().left() != width) {
    PlaceMargins();
    FGutter->update();
  }
}

// The margin at the left, the timeline's strip at the right.
void TCaptureView::PlaceMargins() {
  const int left = FGutter != nullptr ? GutterWidth() : 0;
  setViewportMargins(left, 0, FTimelineShown ? TTimelineStrip::kWidth : 0,
                     FBadge != nullptr ? NotesStripHeight(FBadge, FPaused) : 0);
  if (FGutter != nullptr) {
    const QRect area = viewport()->geometry();
    FGutter->setGeometry(area.left() - left, area.top(), left, area.height());
  }
}

void TCaptureView::SetNumbersShown(bool shown) {
  if (shown == FNumbersShown) return;
  FNumbersShown = shown;
  UpdateGutter();
  Q_EMIT numbersShownChanged(shown);
}

void TCaptureView::PaintGutter(QPainter& painter, const QRect& area) {
  FillInStrips(painter, area, palette().window());
  painter.setFont(font());
  const std::vector<TCaptureRow>& rows = RowsInSight();
  const QFontMetrics metrics(font());
  const int width = GutterWidth();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int y = static_cast<int>(i) * FRowHeight;
    if (y > area.bottom()) break;
    const std::uint64_t record = rows[i].Record;
    if (FDoc->IsMarked(record)) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(kMarkSign);
      const int d = std::min(kMarkWidth - 4, FRowHeight - 4);
      painter.drawEllipse(QRect(2, y + (FRowHeight - d) / 2, d, d));
    }
    if (FNumbersShown) {
      painter.setPen(kStampColor);
      painter.drawText(QRect(kMarkWidth, y, width - kMarkWidth - kMargin, FRowHeight),
                       Qt::AlignRight | Qt::AlignVCenter,
                       QString::number(FDoc->DroppedRecords() + record + 1));
    }
  }
  (void)metrics;
}

void TCaptureView::GutterPressed(int y) {
  if (FDoc->RowCount() == 0) return;
  const std::uint64_t row = RowAt(y);
  const std::vector<TCaptureRow> rows = FDoc->ReadRows(row, 1);
  if (rows.empty() || y / FRowHeight >= static_cast<int>(FDoc->RowCount() - FTop)) return;
  FDoc->ToggleMark(rows.front().Record);
}

void TCaptureView::ToggleMark() {
  if (FDoc->RowCount() == 0) return;
  const std::int64_t current = CurrentRow();
  const std::uint64_t row = current >= 0 ? static_cast<std::uint64_t>(current) : FTop;
  FDoc->ToggleMark(FDoc->RecordOfRow(row));
}

bool TCaptureView::NextMark(bool forward) {
  return ShowNext(forward, FDoc->RowCount() > 0 && FDoc->IsMarked(FDoc->RecordOfRow(FTop)),
                  &TCaptureDocument::NextMarkRow);
}

// The distance dy is not used, because on a scaled bar it is not a number of rows; the top is
// worked out from the bar's value. Sideways scrolling needs just a repaint, since paintEvent reads
// the horizontal bar itself.
void TCaptureView::scrollContentsBy(int dx, int dy) {
  if (FSettingBars) return;
  if (dy != 0) {
    QScrollBar* bar = verticalScrollBar();
    const std::uint64_t maxTop = MaxTop();
    std::uint64_t top = static_cast<std::uint64_t>(bar->value());
    if (maxTop > kBarLimit)
      top = static_cast<std::uint64_t>(
          std::llround(static_cast<double>(bar->value()) * maxTop / kBarLimit));
    SetTop(top);
  }
  if (dx != 0) viewport()->update();
}

void TCaptureView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  FSightValid = false;
  if (FFollowing) SetTop(MaxTop());
  UpdateBars();
  PlaceLogOverlays(viewport()->geometry(), FBadge, FPaused);
  const QRect area = viewport()->geometry();
  FGutter->setGeometry(area.left() - GutterWidth(), area.top(), GutterWidth(), area.height());
}

void TCaptureView::UpdateOverlays() {
  if (FDoc->FilterActive())
    SetOverlayText(FBadge, FilterBadgeText(static_cast<std::int64_t>(FDoc->RowCount()),
                                           static_cast<std::int64_t>(FDoc->RecordCount())));
  FBadge->setVisible(FDoc->FilterActive());
  const bool paused = !FFollowing && FSincePause > 0;
  if (paused) SetOverlayText(FPaused, PauseNoteText(static_cast<std::int64_t>(FSincePause)));
  FPaused->setVisible(paused);
  // The notes' strip comes and goes with them; the rows end above it.
  if (viewportMargins().bottom() != NotesStripHeight(FBadge, FPaused)) PlaceMargins();
  PlaceLogOverlays(viewport()->geometry(), FBadge, FPaused);
}

// ---- Following

void TCaptureView::SetFollowing(bool follow) {
  // A repeated call with true still scrolls to the end but emits nothing. The signal goes out
  // last, when the top, the count and the overlays already match the new state.
  const bool changed = follow != FFollowing;
  FFollowing = follow;
  if (changed) FSincePause = 0;
  if (follow) SetTop(MaxTop());
  UpdateOverlays();
  if (changed) Q_EMIT followingChanged(follow);
}

// ---- Selection and keys

void TCaptureView::MoveCurrent(std::int64_t row, bool extend) {
  const std::uint64_t rows = FDoc->RowCount();
  if (rows == 0) return;
  const auto target = static_cast<std::uint64_t>(
      std::clamp<std::int64_t>(row, 0, static_cast<std::int64_t>(rows - 1)));
  FCurrent = static_cast<std::int64_t>(FDoc->RecordOfRow(target));
  if (!extend || FAnchor < 0) FAnchor = FCurrent;
  const auto page = static_cast<std::uint64_t>(PageRows());
  if (target < FTop)
    SetTop(target);
  else if (target >= FTop + page)
    SetTop(target - page + 1);
  if (FFollowing && target + 1 < rows) SetFollowing(false);
  viewport()->update();
}

void TCaptureView::ShowRow(std::uint64_t row) {
  const std::uint64_t rows = FDoc->RowCount();
  if (row >= rows) return;
  FCurrent = FAnchor = static_cast<std::int64_t>(FDoc->RecordOfRow(row));
  // Following ends before the scroll, so new records do not pull the view off the row. A row out
  // of sight is put mid-page: row 500 on a page of 20 gives top 490.
  SetFollowing(false);
  const auto page = static_cast<std::uint64_t>(PageRows());
  if (row < FTop || row >= FTop + page) SetTop(row > page / 2 ? row - page / 2 : 0);
  viewport()->update();
}

bool TCaptureView::Selection(std::uint64_t* firstRow, std::uint64_t* lastRow) const {
  if (FAnchor < 0 || FCurrent < 0) return false;
  const auto low = static_cast<std::uint64_t>(std::min(FAnchor, FCurrent));
  const auto high = static_cast<std::uint64_t>(std::max(FAnchor, FCurrent));
  const std::uint64_t first = FDoc->RowOfRecord(low);
  // The first shown row past the selection, so the rows run from first up to but not including
  // end. If records 10 to 20 are selected and the filter shows 12, 18 and 25 as rows 3, 4 and 5,
  // first is 3 and end is 5. When the filter hides the whole selection the two are equal.
  const std::uint64_t end = FDoc->RowOfRecord(high + 1);
  if (first >= end) return false;
  *firstRow = first;
  *lastRow = end - 1;
  return true;
}

void TCaptureView::SelectAll() {
  const std::uint64_t rows = FDoc->RowCount();
  if (rows == 0) return;
  FAnchor = static_cast<std::int64_t>(FDoc->RecordOfRow(0));
  FCurrent = static_cast<std::int64_t>(FDoc->RecordOfRow(rows - 1));
  viewport()->update();
}

QString TCaptureView::SelectionText() const {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  if (!Selection(&first, &last)) return {};
  QStringList lines;
  constexpr std::size_t kChunk = 4096;
  for (std::uint64_t row = first; row <= last;) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, last - row + 1));
    const std::vector<TCaptureRow> rows = FDoc->ReadRows(row, count);
    // An empty read would leave row where it is and loop forever; a short one is fine, as row
    // advances by what was really read.
    if (rows.empty()) break;
    for (const TCaptureRow& r : rows) {
      QString text = DecodeDeviceText(r.Bytes.data(), r.Bytes.size());
      // A zero character would end the text for most programs it is pasted into.
      text.replace(QChar(0), QChar(0x2400));
      lines << text;
    }
    row += rows.size();
  }
  return lines.join(QLatin1Char('\n'));
}

bool TCaptureView::CopySelection(QString* why) {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  if (!Selection(&first, &last)) return false;
  if (last - first + 1 > kCopyLimit) {
    if (why != nullptr)
      *why = QStringLiteral(
                 "Выделено записей: %1. Скопировать можно не больше %2; чтобы "
                 "получить больше, сохраните показанные записи командой "
                 "«Сохранить как...».")
                 .arg(last - first + 1)
                 .arg(kCopyLimit);
    return false;
  }
  QApplication::clipboard()->setText(SelectionText());
  return true;
}

void TCaptureView::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  const bool shift = (mods & Qt::ShiftModifier) != 0;
  const std::int64_t current = CurrentRow() >= 0 ? CurrentRow() : static_cast<std::int64_t>(FTop);
  const std::int64_t page = PageRows();
  const auto rows = static_cast<std::int64_t>(FDoc->RowCount());
  switch (event->key()) {
    case Qt::Key_Up:
      MoveCurrent(current - 1, shift);
      break;
    case Qt::Key_Down:
      // With no current row, the first press picks the top row in sight instead of skipping to the
      // one below it.
      MoveCurrent(CurrentRow() >= 0 ? current + 1 : current, shift);
      break;
    case Qt::Key_PageUp:
      MoveCurrent(current - page, shift);
      break;
    case Qt::Key_PageDown:
      MoveCurrent(current + page, shift);
      break;
    case Qt::Key_Home:
      MoveCurrent(0, shift);
      break;
    case Qt::Key_End:
      MoveCurrent(rows - 1, shift);
      // Moving to the last row does not start following by itself, so it is switched on here; this
      // also works while there are no rows yet.
      SetFollowing(true);
      break;
    default:
      QAbstractScrollArea::keyPressEvent(event);
      return;
  }
  event->accept();
}

void TCaptureView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || FDoc->RowCount() == 0) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  const QPoint at = event->position().toPoint();  // the viewport's own: it gets the events
  // Reading while records come: a press holds the view where it is, as scrolling up does.
  if (FFollowing) SetFollowing(false);
  FPressInTime = InTimeColumn(at.x()) && (event->modifiers() & Qt::ShiftModifier) == 0;
  FPressRow = RowAt(at.y());
  MoveCurrent(static_cast<std::int64_t>(RowAt(at.y())),
              (event->modifiers() & Qt::ShiftModifier) != 0);
}

void TCaptureView::mouseReleaseEvent(QMouseEvent* event) {
  QAbstractScrollArea::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton || !FPressInTime) return;
  FPressInTime = false;
  // A click in the time column, not a drag from it, shows the next kind of time.
  const QPoint at = event->position().toPoint();  // the viewport's own: it gets the events
  if (!InTimeColumn(at.x()) || RowAt(at.y()) != FPressRow) return;
  SetTimeShown(static_cast<TTimeShown>((static_cast<int>(FTimeShown) + 1) % 3));
}

bool TCaptureView::InTimeColumn(int x) const {
  const int stampX = kMargin - horizontalScrollBar()->value();
  return x >= stampX && x < stampX + FStampWidth;
}

void TCaptureView::SetTimeShown(TTimeShown shown) {
  if (shown == FTimeShown) return;
  FTimeShown = shown;
  TakeFont();
  viewport()->update();
  Q_EMIT timeShownChanged(shown);
}

QString TCaptureView::TimeText(std::uint64_t row) {
  const std::vector<TCaptureRow> rows = FDoc->ReadRows(row, 1);
  if (rows.empty()) return {};
  return TimeOf(rows.front(), FTimeShown == TTimeShown::SincePrevious ? MsBefore(row) : -1);
}

QString TCaptureView::TimeOf(const TCaptureRow& row, std::int64_t msBefore) {
  if (!row.HasStamp()) return {};
  switch (FTimeShown) {
    case TTimeShown::Stamp:
      return Shown(row, true);
    case TTimeShown::SinceFirst:
      if (FFirstMs == -2) FFirstMs = FDoc->FirstMs();
      if (FFirstMs < 0) return {};
      return Span(row.Ms - FFirstMs, false);
    case TTimeShown::SincePrevious:
      if (msBefore < 0) return Span(0, true);
      return Span(row.Ms - msBefore, true);
  }
  return {};
}

std::int64_t TCaptureView::MsBefore(std::uint64_t row) {
  constexpr std::uint64_t kLookBack = 64;
  if (row == 0) return -1;
  const std::uint64_t from = row > kLookBack ? row - kLookBack : 0;
  const std::vector<TCaptureRow> rows = FDoc->ReadRows(from, static_cast<std::size_t>(row - from));
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    if (it->HasStamp()) return it->Ms;
  return -1;
}

void TCaptureView::mouseMoveEvent(QMouseEvent* event) {
  if ((event->buttons() & Qt::LeftButton) == 0 || FDoc->RowCount() == 0) return;
  const QPoint at = event->position().toPoint();  // the viewport's own: it gets the events
  MoveCurrent(static_cast<std::int64_t>(RowAt(at.y())), true);
}

// ---- Filter and find

bool TCaptureView::SetFilter(const TTextPattern& pattern) {
  // Read before the document changes it: clearing a filter replaces the rows at once, while
  // clearing when none was set has nothing to redo.
  const bool wasActive = FDoc->FilterActive();
  if (!FDoc->SetFilter(pattern)) return false;
  // Back to every record at once; a new pattern waits for its scan.
  if (wasActive && !FDoc->FilterActive()) RowsReplaced();
  return true;
}

bool TCaptureView::FilterActive() const {
  return FDoc->FilterActive();
}

bool TCaptureView::SetFindPattern(const TTextPattern& pattern) {
  const bool valid = FDoc->SetFindPattern(pattern);
  if (valid && !pattern.Text.isEmpty()) FLastFind = pattern;
  FFindPending = false;
  NotifyFindCount();
  viewport()->update();
  return valid;
}

std::int64_t TCaptureView::FindMatchCount() const {
  if (FDoc->FindPending()) return -1;
  if (FDoc->FindPattern().IsEmpty()) return 0;
  if (!FDoc->FindCounted()) return -1;
  return static_cast<std::int64_t>(FDoc->FindCount());
}

void TCaptureView::FindCounted() {
  NotifyFindCount();
  viewport()->update();
  // F3 pressed while the count ran: it goes on now.
  if (FFindPending) {
    FFindPending = false;
    Find(true);
  }
}

bool TCaptureView::FindNext() {
  return Find(true);
}

bool TCaptureView::FindPrevious() {
  return Find(false);
}

bool TCaptureView::Find(bool forward) {
  // With the find bar closed, F3 looks for what was looked for last.
  if (FDoc->FindPattern().IsEmpty() && !FDoc->FindPending() && !FLastFind.Text.isEmpty())
    SetFindPattern(FLastFind);
  if ((FDoc->FindPattern().IsEmpty() && !FDoc->FindPending()) || FDoc->RowCount() == 0)
    return false;
  if (!FDoc->FindCounted() || FDoc->FindPending()) {
    FFindPending = forward;
    return true;
  }
  return ShowNext(forward, FDoc->RowMatchesFind(FTop), &TCaptureDocument::NextFindRow);
}

bool TCaptureView::ShowNext(bool forward, bool topQualifies,
                            std::int64_t (TCaptureDocument::*next)(std::uint64_t, bool) const) {
  // From the current row; without one, the top row itself when it qualifies.
  const std::int64_t current = CurrentRow();
  std::int64_t found = -1;
  if (current >= 0)
    found = (FDoc->*next)(static_cast<std::uint64_t>(current), forward);
  else if (topQualifies)
    found = static_cast<std::int64_t>(FTop);
  else
    found = (FDoc->*next)(FTop, forward);
  if (found < 0) return false;
  ShowRow(static_cast<std::uint64_t>(found));
  return true;
}
