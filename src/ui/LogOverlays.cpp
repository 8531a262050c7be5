#include "ui/LogOverlays.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>
#include <utility>

namespace {

const char* const kOverlayStyle =
    "QLabel { background-color: rgba(255, 255, 225, 235); color: black;"
    " border: 1px solid rgb(150, 150, 150); padding: 1px 6px; }";

// Between a note and the rows above it, and around it in the strip.
constexpr int kGap = 2;

}  // namespace

void TLogOverlay::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && Clicked) {
    event->accept();
    Clicked();
    return;
  }
  QLabel::mousePressEvent(event);
}

void TLogOverlay::mouseReleaseEvent(QMouseEvent* event) {
  // Ends the click here, so that the release does not go on to the view beneath.
  if (Clicked) event->accept();
}

QLabel* MakeBadge(QWidget* view) {
  auto* badge = new QLabel(view);
  badge->setStyleSheet(QString::fromLatin1(kOverlayStyle));
  badge->hide();
  return badge;
}

TLogOverlay* MakePauseNote(QWidget* view, std::function<void()> clicked) {
  auto* note = new TLogOverlay(view);
  note->setStyleSheet(QString::fromLatin1(kOverlayStyle));
  note->setCursor(Qt::PointingHandCursor);
  note->setToolTip(QStringLiteral("Щёлкните, чтобы перейти к концу"));
  note->Clicked = std::move(clicked);
  note->hide();
  return note;
}

QString FilterBadgeText(std::int64_t shown, std::int64_t held) {
  return QStringLiteral("Фильтр: %1 из %2").arg(shown).arg(held);
}

QString PauseNoteText(std::int64_t sincePause) {
  return QStringLiteral("Пауза: новых строк %1. End — к концу").arg(sincePause);
}

void SetOverlayText(QLabel* overlay, const QString& text) {
  if (overlay->text() == text) return;
  overlay->setText(text);
  // A fixed size: a label whose size may change asks the view to lay itself out
  // again at every new text, which repaints its scroll bars and all beneath them
  // (several times a second while lines come).
  overlay->setFixedSize(overlay->sizeHint());
}

int NotesStripHeight(const QLabel* badge, const QLabel* pauseNote) {
  int height = 0;
  for (const QLabel* note : {badge, pauseNote})
    if (!note->isHidden()) height = std::max(height, note->height());
  return height > 0 ? height + 2 * kGap : 0;
}

void PlaceLogOverlays(const QRect& rows, QLabel* badge, QLabel* pauseNote) {
  // Made after the viewport, so drawn above the strip's background.
  const int top = rows.bottom() + 1 + kGap;
  const int badgeLeft = rows.right() + 1 - kGap - badge->width();
  badge->move(badgeLeft, top);
  int noteLeft = rows.left() + std::max(0, (rows.width() - pauseNote->width()) / 2);
  if (!badge->isHidden() && noteLeft + pauseNote->width() + kGap > badgeLeft)
    noteLeft = rows.left() + kGap;
  pauseNote->move(noteLeft, top);
}

void TLogScrollBar::sliderChange(SliderChange change) {
  if (change == SliderOrientationChange) {
    QScrollBar::sliderChange(change);
    return;
  }
  // One queued look serves every change made before the event loop runs again.
  if (FLookPending) return;
  FLookPending = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared first, so that a later change can queue a new look.
        FLookPending = false;
        if (Look() != FPainted) update();
      },
      Qt::QueuedConnection);
}

void TLogScrollBar::paintEvent(QPaintEvent* event) {
  // Recorded at every paint, whatever caused it, so the comparison is with what is on screen.
  FPainted = Look();
  QScrollBar::paintEvent(event);
}

TLogScrollBar::TLook TLogScrollBar::Look() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
          minimum() == maximum(), value() == minimum(), value() == maximum()};
}
