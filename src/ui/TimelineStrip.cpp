#include "ui/TimelineStrip.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "reading/CaptureDocument.h"
#include "ui/CaptureView.h"

namespace {

// Across the strip: the density bar, then the find's hits and the marks side by side.
constexpr int kBarX = 2;
constexpr int kBarWidth = 15;
constexpr int kFindX = 18;
constexpr int kMarkX = 22;
constexpr int kTickWidth = 4;

const QColor kDensity(120, 130, 145);
const QColor kHidden(200, 205, 212);  // records a filter leaves out
const QColor kShown(40, 130, 90);     // the rows a filter shows
const QColor kGapBack(250, 250, 250);
const QColor kGapHatch(150, 150, 150);
// As the rows have them: the find highlight's yellow and the event rows' bar.
const QColor kFound(255, 222, 80);
const QColor kEvent(70, 110, 180);
const QColor kMark(230, 110, 20);

// A count as the bar's length: by the square root, so that a quiet time still shows
// beside a busy one; one pixel at least.
int BarLength(std::uint64_t count, std::uint64_t most) {
  if (count == 0 || most == 0) return 0;
  const double share = std::sqrt(static_cast<double>(count) / static_cast<double>(most));
  return std::max(1, static_cast<int>(std::lround(share * kBarWidth)));
}

// A time on the rows' count as the stamps write it; the date left out when `day` is the
// same, the milliseconds unless `seconds`.
QString StampText(std::int64_t ms, bool seconds, const QString& day = QString()) {
  const std::int64_t key = TCaptureDocument::KeyOfMs(ms);
  const auto part = [key](std::int64_t unit, std::int64_t mod, int width) {
    return QString::number(key / unit % mod).rightJustified(width, QLatin1Char('0'));
  };
  const QString date = part(1000000000, 100, 2) + QLatin1Char('-') + part(100000000000, 100, 2) +
                       QLatin1Char('-') + part(10000000000000, 10000, 4);
  QString text = part(10000000, 100, 2) + QLatin1Char(':') + part(100000, 100, 2) +
                 QLatin1Char(':') + part(1000, 100, 2);
  if (!seconds) text += QLatin1Char('.') + part(1, 1000, 3);
  return date == day ? text : date + QLatin1Char(' ') + text;
}

}  // namespace

TTimelineStrip::TTimelineStrip(TCaptureView* view)
    : QWidget(view), FView(view), FRows(view->viewport()) {
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  FSteady.setSingleShot(true);
  FSteady.setInterval(kSteadyMs);
  connect(&FSteady, &QTimer::timeout, this, [this] {
    if (!FWaiting) return;
    FWaiting = false;
    Rebuild();
  });
  TCaptureDocument* doc = view->Document();
  // While records come, at a steady pace; the end of the first reading at once.
  connect(doc, &TCaptureDocument::recordsAdded, this, [this, doc] {
    const bool indexedNow = doc->Indexed() && !FWasIndexed;
    FWasIndexed = doc->Indexed();
    Ask(indexedNow);
  });
  connect(doc, &TCaptureDocument::progressChanged, this, [this, doc] {
    if (doc->Indexed() && !FWasIndexed) {
      FWasIndexed = true;
      Ask(true);
    }
  });
  connect(doc, &TCaptureDocument::filterDone, this, [this] { Ask(true); });
  connect(doc, &TCaptureDocument::findDone, this, [this] { Ask(true); });
  connect(doc, &TCaptureDocument::marksChanged, this, [this] { Ask(true); });
  // The records are numbered anew, or are others.
  connect(doc, &TCaptureDocument::headDropped, this, [this] {
    FTimeline.Forget();
    Ask(true);
  });
  connect(doc, &TCaptureDocument::reopened, this, [this] {
    FTimeline.Forget();
    FWasIndexed = false;
    Ask(true);
  });
  // The outline follows the rows in view.
  connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { update(); });
  connect(view->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { update(); });
  FRows->installEventFilter(this);
}

void TTimelineStrip::Ask(bool now) {
  if (!isVisible()) {
    FStale = true;
    return;
  }
  if (!now && FSteady.isActive()) {
    FWaiting = true;
    return;
  }
  if (FQueued) return;
  // Through the event loop, so that what else the document's signal changes comes first.
  FQueued = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        FQueued = false;
        FWaiting = false;
        Rebuild();
      },
      Qt::QueuedConnection);
}

void TTimelineStrip::Rebuild() {
  FStale = false;
  FTimeline.Build(*FView->Document(), std::max(0, height() - 2 * kInset));
  FSteady.start();
  update();
  Q_EMIT rebuilt();
}

void TTimelineStrip::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (FStale) Ask(true);
}

bool TTimelineStrip::eventFilter(QObject* watched, QEvent* event) {
  // Beside the rows, between them and the scroll bar, as high as they are. (The view is
  // not asked: the rows go while it is being destroyed.)
  if (watched == FRows && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
    const QRect rows = FRows->geometry();
    const QRect place(rows.right() + 1, rows.top(), kWidth, rows.height());
    if (place != geometry()) {
      const bool taller = place.height() != height();
      setGeometry(place);
      if (taller) Ask(true);
    }
  }
  return QWidget::eventFilter(watched, event);
}

int TTimelineStrip::TopOfBucket(int bucket) const {
  const auto buckets = static_cast<std::int64_t>(FTimeline.Buckets().size());
  const std::int64_t rows = std::max(1, height() - 2 * kInset);
  return kInset + static_cast<int>(buckets == 0 ? 0 : bucket * rows / buckets);
}

int TTimelineStrip::BucketAt(int y) const {
  const auto buckets = static_cast<int>(FTimeline.Buckets().size());
  const int rows = height() - 2 * kInset;
  if (buckets == 0 || rows <= 0 || y < kInset || y >= kInset + rows) return -1;
  int bucket = static_cast<int>(static_cast<std::int64_t>(y - kInset) * buckets / rows);
  while (bucket + 1 < buckets && TopOfBucket(bucket + 1) <= y) ++bucket;
  while (bucket > 0 && TopOfBucket(bucket) > y) --bucket;
  return bucket;
}

bool TTimelineStrip::ViewBuckets(int* first, int* last) const {
  const TCaptureDocument* doc = FView->Document();
  const std::uint64_t rows = doc->RowCount();
  const auto buckets = static_cast<int>(FTimeline.Buckets().size());
  if (rows == 0 || buckets == 0) return false;
  const std::uint64_t top = FView->TopRow();
  const std::uint64_t end =
      std::min<std::uint64_t>(top + static_cast<std::uint64_t>(FView->PageRows()), rows);
  // Records past those counted (the session went on since) are in the last bucket.
  const auto of = [&](std::uint64_t row) {
    const int bucket = FTimeline.BucketOfRecord(doc->RecordOfRow(row));
    return bucket < 0 ? buckets - 1 : bucket;
  };
  *first = of(top);
  *last = std::max(*first, of(end - 1));
  return true;
}

QString TTimelineStrip::BucketText(int bucket) const {
  const auto& buckets = FTimeline.Buckets();
  if (bucket < 0 || static_cast<std::size_t>(bucket) >= buckets.size()) return {};
  const reading::TTimelineBucket& b = buckets[static_cast<std::size_t>(bucket)];
  const TCaptureDocument* doc = FView->Document();
  QStringList lines;
  if (FTimeline.Timed()) {
    // As the stamps have it: the writer's clock shift put back.
    const std::int64_t shift = doc->TimeShiftAt(b.FirstRecord);
    const bool seconds = b.ToMs - b.FromMs >= 10000;
    const QString from = StampText(b.FromMs + shift, seconds);
    const QString to = StampText(b.ToMs + shift, seconds, from.left(10));
    lines << from + QStringLiteral(" – ") + to;
  } else if (b.Records() > 0) {
    const std::uint64_t first = doc->DroppedRecords() + b.FirstRecord + 1;
    lines << QStringLiteral("Записи %1–%2").arg(first).arg(first + b.Records() - 1);
  }
  lines << (b.Records() == 0 ? QStringLiteral("Записей нет")
                             : QStringLiteral("Записей: %1").arg(b.Records()));
  if (doc->FilterActive())
    lines << QStringLiteral("Фильтр: %1 из %2").arg(b.Shown).arg(b.Records());
  if (doc->FindCounted()) lines << QStringLiteral("Найдено: %1").arg(b.Found);
  if (b.Marks > 0) lines << QStringLiteral("Отметок: %1").arg(b.Marks);
  if (b.Events > 0) lines << QStringLiteral("Событий сеанса: %1").arg(b.Events);
  return lines.join(QLatin1Char('\n'));
}

void TTimelineStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  FillInStrips(painter, rect(), palette().window());
  FillInStrips(painter, QRect(0, 0, 1, height()), palette().mid());
  const auto& buckets = FTimeline.Buckets();
  const TCaptureDocument* doc = FView->Document();
  const bool filter = doc->FilterActive();
  const bool find = doc->FindCounted();
  const std::uint64_t most = FTimeline.MostRecords();
  const QBrush hatch(kGapHatch, Qt::BDiagPattern);
  for (std::size_t k = 0; k < buckets.size(); ++k) {
    const reading::TTimelineBucket& b = buckets[k];
    const int y = TopOfBucket(static_cast<int>(k));
    const int h = TopOfBucket(static_cast<int>(k) + 1) - y;
    if (b.Records() == 0) {
      if (FTimeline.Timed()) {
        painter.fillRect(kBarX, y, kBarWidth + 2 * kTickWidth + 1, h, kGapBack);
        painter.fillRect(kBarX, y, kBarWidth + 2 * kTickWidth + 1, h, hatch);
      }
      continue;
    }
    painter.fillRect(kBarX, y, BarLength(b.Records(), most), h, filter ? kHidden : kDensity);
    if (filter && b.Shown > 0) painter.fillRect(kBarX, y, BarLength(b.Shown, most), h, kShown);
  }
  // The few that must not be missed, a little taller than a row.
  for (std::size_t k = 0; k < buckets.size(); ++k) {
    const reading::TTimelineBucket& b = buckets[k];
    const int y = TopOfBucket(static_cast<int>(k));
    const int h = std::max(1, TopOfBucket(static_cast<int>(k) + 1) - y);
    if (find && b.Found > 0) painter.fillRect(kFindX, y - 1, kTickWidth, h + 2, kFound);
    if (b.Marks > 0) painter.fillRect(kMarkX, y - 1, kTickWidth, h + 2, kMark);
    if (b.Events > 0) painter.fillRect(1, y, width() - 1, 2, kEvent);
  }
  int first = 0;
  int last = 0;
  if (ViewBuckets(&first, &last)) {
    // At least a few pixels high, so that a short stretch in view is still seen.
    int top = TopOfBucket(first);
    int bottom = TopOfBucket(last + 1) - 1;
    if (bottom - top < 3) {
      top = std::max(0, (top + bottom) / 2 - 2);
      bottom = top + 4;
    }
    QColor fill = palette().highlight().color();
    fill.setAlpha(50);
    painter.setPen(QPen(palette().highlight().color(), 1));
    painter.setBrush(fill);
    // The border just outside the rows in view.
    painter.drawRect(1, top - 1, width() - 3, bottom - top + 2);
  }
}

bool TTimelineStrip::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    const int bucket = BucketAt(help->pos().y());
    if (bucket < 0)
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), BucketText(bucket), this);
    return true;
  }
  return QWidget::event(event);
}

void TTimelineStrip::GoTo(int bucket) {
  FGoneTo = bucket;
  if (bucket < 0) return;
  TCaptureDocument* doc = FView->Document();
  const std::uint64_t row = doc->RowOfRecord(FTimeline.FirstRecordAtOrAfter(*doc, bucket));
  if (row < doc->RowCount()) FView->ShowRow(row);
}

void TTimelineStrip::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  GoTo(BucketAt(event->position().toPoint().y()));
}

void TTimelineStrip::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  const int bucket = BucketAt(at.y());
  if ((event->buttons() & Qt::LeftButton) != 0) {
    if (bucket != FGoneTo && bucket >= 0) GoTo(bucket);
  } else if (QToolTip::isVisible() && bucket >= 0) {
    // The tooltip keeps up with the pointer.
    QToolTip::showText(event->globalPosition().toPoint(), BucketText(bucket), this);
  }
}

void TTimelineStrip::mouseReleaseEvent(QMouseEvent* event) {
  FGoneTo = -1;
  QWidget::mouseReleaseEvent(event);
}
