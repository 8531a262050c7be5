// The capture viewer's rows: the time stamp (greyed) and the line of each shown
// record, in two columns, painted from what the document reads for the rows in
// sight, so a file of any size costs what one screen costs. Whole records are
// selected (click, Shift+click, drag, the arrow and page keys) and copied as they
// are in the file, stamps included. Following keeps to the newest record while the
// file grows, until the user moves away from the end. The program's colour rules
// (ui/Highlights.h) colour the rows in sight.
#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdint>
#include <vector>

#include "reading/CaptureDocument.h"
#include "reading/Highlights.h"
#include "ui/LineSearch.h"

class QBrush;
class QLabel;
class QPainter;
class QRect;
class TLogOverlay;
class TRowGutter;

// Fills an area in strips low enough that Qt does not hand the fill to its thread pool.
void FillInStrips(QPainter& painter, const QRect& area, const QBrush& brush);
class TTimelineStrip;

class TCaptureView : public QAbstractScrollArea, public TLineSearch {
  Q_OBJECT
 public:
  // Copying more than this many records is refused: "Сохранить как..." is for that.
  static constexpr std::uint64_t kCopyLimit = 200000;
  // How often new records are shown while they come faster than they can be read (a page
  // or more at a time), and while the view is paused.
  static constexpr int kFloodRefreshMs = 100;
  static constexpr int kQuietRefreshMs = 250;

  explicit TCaptureView(TCaptureDocument* document, QWidget* parent = nullptr);

  TCaptureDocument* Document() const { return FDoc; }

  // TLineSearch
  QWidget* SearchWidget() override { return this; }
  bool SetFilter(const TTextPattern& pattern) override;
  bool FilterActive() const override;
  bool SetFindPattern(const TTextPattern& pattern) override;
  std::int64_t FindMatchCount() const override;
  bool FindNext() override;
  bool FindPrevious() override;
  QString SelectedLineText() const override { return {}; }

  std::uint64_t TopRow() const { return FTop; }
  int PageRows() const;
  // Puts the row at the top (as far as the end allows).
  void ScrollToRow(std::uint64_t row);
  // Makes the row the current and only selected one and brings it into view,
  // which leaves following.
  void ShowRow(std::uint64_t row);
  // The current row, or -1 when there is none.
  std::int64_t CurrentRow() const;

  // Shows the records that came and wait for the next refresh, now.
  void ShowRecordsAdded();

  bool Following() const { return FFollowing; }
  void SetFollowing(bool follow);
  // Rows added since following was paused.
  std::uint64_t RowsSincePause() const { return FSincePause; }

  // What the time column shows: the stamp as the file has it, the time since the file's
  // first stamped record, or since the stamped row shown before. A click in the column
  // goes on to the next.
  enum class TTimeShown { Stamp = 0, SinceFirst = 1, SincePrevious = 2 };
  TTimeShown TimeShown() const { return FTimeShown; }
  void SetTimeShown(TTimeShown shown);
  // The time column's text for a shown row; empty for a record without a stamp.
  QString TimeText(std::uint64_t row);

  // The margin at the left: a mark's sign and each record's number as counted in the file
  // (or the session) from 1; the numbers can be hidden. A click there marks or unmarks.
  bool NumbersShown() const { return FNumbersShown; }
  void SetNumbersShown(bool shown);
  // Marks or unmarks the current row (the top one when none is current).
  void ToggleMark();
  // Makes the next (previous) marked row current, wrapping; false when none is shown.
  bool NextMark(bool forward);

  // The selected records, first and last, or false when none is selected.
  bool Selection(std::uint64_t* firstRow, std::uint64_t* lastRow) const;
  void SelectAll();
  // Puts the selected records on the clipboard, as in the file (stamps included),
  // one to a line. False with `why` when there are too many.
  bool CopySelection(QString* why = nullptr);
  // The text CopySelection() puts on the clipboard.
  QString SelectionText() const;

  // The timeline beside the scroll bar (ui/TimelineStrip.h), shown unless hidden here.
  TTimelineStrip* Timeline() const { return FTimeline; }
  bool TimelineShown() const { return FTimelineShown; }
  void SetTimelineShown(bool shown);

 Q_SIGNALS:
  void followingChanged(bool following);
  void timeShownChanged(TCaptureView::TTimeShown shown);
  void numbersShownChanged(bool shown);
  void timelineShownChanged(bool shown);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  friend class TRowGutter;
  void PaintGutter(QPainter& painter, const QRect& area);
  void GutterPressed(int y);
  int GutterWidth() const;
  // Sizes the margin for the numbers the records have now.
  void UpdateGutter();
  void PlaceMargins();
  // Where the document's rows changed: new records, a new filter, a reopened file.
  void RecordsAdded();
  void RowsReplaced();
  void FindCounted();
  void UpdateBars();
  void UpdateOverlays();
  void SetTop(std::uint64_t top);
  std::uint64_t MaxTop() const;
  // The row under a point of the viewport, clamped to the rows there are.
  std::uint64_t RowAt(int y) const;
  void MoveCurrent(std::int64_t row, bool extend);
  bool Find(bool forward);
  // Shows the next (previous) row that `next` gives, as F3 and F2 go.
  bool ShowNext(bool forward, bool topQualifies,
                std::int64_t (TCaptureDocument::*next)(std::uint64_t, bool) const);
  void TakeFont();
  const std::vector<TCaptureRow>& RowsInSight();
  // What a record looks like on screen: control bytes as their pictures.
  static QString Shown(const TCaptureRow& row, bool stamp);
  // The time column's text for a row, after the stamped row before it (its Ms; -1: none).
  QString TimeOf(const TCaptureRow& row, std::int64_t msBefore);
  // The time of the last stamped row before this one, looking a little way back; -1 for none.
  std::int64_t MsBefore(std::uint64_t row);
  // A point of the viewport at this x lies in the time column.
  bool InTimeColumn(int x) const;

  // What the colour rules make of a row in sight, worked out at its first paint and kept
  // while it stays in sight, so that a repaint or a scroll by a few rows matches only the
  // rows that came into sight.
  struct TRowColours {
    std::uint64_t Record = 0;
    std::size_t Size = 0;  // its bytes then: a torn last record grows
    bool Known = false;
    THighlightHit Hit;
    QList<TTextSpan> Spans;  // the matches-only rule's, in the shown line
  };
  // Row i of the rows in sight, whose shown line is `line`.
  const TRowColours& ColoursOf(std::size_t i, const QString& line);
  // The rows in sight were read again: what is known of those still there is kept.
  void KeepColours();

  TCaptureDocument* FDoc;
  std::uint64_t FTop = 0;
  bool FFollowing = false;
  std::uint64_t FSincePause = 0;
  std::uint64_t FKnownRows = 0;  // rows when the document last said it grew
  std::uint64_t FShownRows = 0;  // rows when the view last showed what came
  bool FRefreshDue = false;      // records came that the view has not shown yet
  bool FNewInSight = false;      // ... and some of them are in sight
  QTimer FRefresh;
  QElapsedTimer FLastRefresh;
  bool FWasIndexed = false;      // the file was read to its end by then
  // The selection, by record number so that it survives a new filter; -1 for none.
  std::int64_t FAnchor = -1;
  std::int64_t FCurrent = -1;
  // What the rows in sight are, read once per change rather than per paint.
  std::vector<TCaptureRow> FSight;
  std::uint64_t FSightTop = 0;
  std::size_t FSightCount = 0;
  bool FSightValid = false;
  std::int64_t FSightMsBefore = -2;  // the stamp's time before them; -2 not looked for yet
  std::vector<TRowColours> FSightColours;  // beside FSight, row for row
  std::uint64_t FTopRecord = 0;  // the record at the top, kept across a new filter
  int FRowHeight = 1;
  qreal FCharWidth = 1;  // a fixed font's advance, fractional: it adds up along a line
  int FStampWidth = 0;
  bool FMsStamps = false;  // a stamp with milliseconds has been shown
  TTimeShown FTimeShown = TTimeShown::Stamp;
  std::int64_t FFirstMs = -2;  // the file's first stamp's time; -2 not looked for yet
  bool FPressInTime = false;    // the left button went down in the time column
  std::uint64_t FPressRow = 0;
  int FLongest = 0;  // characters in the longest line painted so far
  bool FSettingBars = false;
  bool FFindPending = false;
  TTextPattern FLastFind;  // the last pattern looked for, which F3 takes up again
  TRowGutter* FGutter = nullptr;
  bool FNumbersShown = true;
  int FGutterDigits = 0;
  QLabel* FBadge = nullptr;
  TLogOverlay* FPaused = nullptr;
  TTimelineStrip* FTimeline = nullptr;
  bool FTimelineShown = false;
};
