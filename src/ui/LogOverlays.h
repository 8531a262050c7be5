// What the live log view and the capture viewer show alike beside their lines: the
// filter's "N из M" badge and the pause note (a click follows again) in a strip under
// the rows, and a scroll bar that repaints only when it looks different.
#pragma once

#include <QLabel>
#include <QScrollBar>
#include <cstdint>
#include <functional>

// A note in the strip under the rows; the pause note takes a click to follow again.
class TLogOverlay : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> Clicked;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

QLabel* MakeBadge(QWidget* view);
TLogOverlay* MakePauseNote(QWidget* view, std::function<void()> clicked);
QString FilterBadgeText(std::int64_t shown, std::int64_t held);
QString PauseNoteText(std::int64_t sincePause);
// Sets the text and fixes the label's size to it.
void SetOverlayText(QLabel* overlay, const QString& text);
// How high the strip under the rows is: room for a note while one is shown, else none.
// The view keeps it free of rows, so that no note hides a line.
int NotesStripHeight(const QLabel* badge, const QLabel* pauseNote);
// Places the notes in the strip under `rows`: the badge at the right, the pause note
// centred, or at the left where centred it would reach the badge.
void PlaceLogOverlays(const QRect& rows, QLabel* badge, QLabel* pauseNote);

// A scroll bar that repaints only when it would look different from what it last
// painted. A view sets its range and then its value at every refresh, and a plain
// scroll bar repaints at each such call (and, as it paints translucently, the
// widgets beneath it too), even when its slider ends where it was: in a long log,
// hundreds of lines go by before it moves by a pixel. So a change is looked at once
// the view's calls are over, and only a new look repaints.
class TLogScrollBar : public QScrollBar {
 public:
  using QScrollBar::QScrollBar;

 protected:
  void sliderChange(SliderChange change) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // What the range, page and value decide of the bar's look: where its slider is,
  // and whether there is anything to scroll or further to go either way.
  struct TLook {
    QRect Slider;
    bool Empty = false;
    bool AtMinimum = false;
    bool AtMaximum = false;
    bool operator==(const TLook&) const = default;
  };
  TLook Look() const;

  TLook FPainted;
  bool FLookPending = false;
};
