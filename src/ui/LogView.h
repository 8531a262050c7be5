// The log view: plain text only (a line that looks like markup is shown as it
// stands), a bounded number of lines (the newest are kept; the capture file keeps
// everything), and additions gathered and painted together every few milliseconds
// so that a fast stream costs little per line.
//
// On top of that: a filter that hides the lines it does not match (they stay in
// the document, so Lines() and the export still see every line), a find pattern
// whose matches are counted over the shown lines and highlighted in the visible
// part, and following: the view keeps to the newest line until the user scrolls
// away, and then stays on the same lines while new ones come and old ones go.
#pragma once

#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>

#include "reading/TextPattern.h"
#include "ui/LineSearch.h"

class QLabel;
class TLogOverlay;

class TLogView : public QPlainTextEdit, public TLineSearch {
  Q_OBJECT
 public:
  static constexpr int kCapacity = 50000;  // lines kept in the view
  static constexpr int kRefreshMs = 33;    // how long additions may wait to be painted
  // The same while nothing new is in sight: the view paused, or the window hidden
  // or minimised. Only the counts and the scroll bar change then.
  static constexpr int kQuietRefreshMs = 250;
  // The same while lines come faster than the view can show them (more in one
  // refresh than the view has rows, shown or filtered out): no one reads such a
  // stream line by line, and painting it more often only costs.
  static constexpr int kFloodRefreshMs = 100;

  explicit TLogView(QWidget* parent = nullptr);

  // Adds one line at the end. It is shown at the next refresh.
  void AddLine(const QString& line);
  // Paints what is waiting now.
  void Flush();
  // Empties the view, including lines not painted yet.
  void ClearLines();
  // The lines the view holds, pending ones included, shown or not.
  QStringList Lines();
  bool IsEmpty() const { return FPending.isEmpty() && document()->isEmpty(); }

  // Shows only the lines that match; an empty pattern shows every line again.
  // False, and nothing changed, for an expression that does not compile.
  bool SetFilter(const TTextPattern& pattern) override;
  bool FilterActive() const override { return !FFilter.IsEmpty(); }
  const TTextMatcher& Filter() const { return FFilter; }
  int ShownLineCount();  // lines shown (all held when no filter)
  int HeldLineCount();   // lines held

  // Highlights the matches in the visible part and counts the shown lines that
  // match; an empty pattern clears both. False, and nothing highlighted, for an
  // expression that does not compile.
  bool SetFindPattern(const TTextPattern& pattern) override;
  std::int64_t FindMatchCount() const override { return FFindCount; }
  // Select the next or previous match among the shown lines, from the cursor,
  // wrapping at either end, and bring it into view (which pauses following).
  // With no pattern set they use the last one that was. False when nothing matches.
  bool FindNext() override;
  bool FindPrevious() override;
  QWidget* SearchWidget() override { return this; }
  QString SelectedLineText() const override;

  bool Following() const { return FFollowing; }
  // True: jump to the newest line and keep to it. False: stay on these lines.
  void SetFollowing(bool follow);
  // Lines shown since following was paused.
  int LinesSincePause() const { return FSincePause; }

 Q_SIGNALS:
  void followingChanged(bool following);
  void filterCountsChanged(int shown, int held);
  void findCountChanged(int lines);

 protected:
  QMimeData* createMimeDataFromSelection() const override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Drops the oldest lines so that `adding` more fit within the capacity; returns
  // how many it dropped.
  int MakeRoom(int adding);
  // Appends the lines in one edit, hidden where the filter says so; returns how
  // many of them are shown.
  int Append(const QStringList& lines);
  // Forgets the per-line state of `count` lines from the first, before they go.
  void Forget(int count);
  bool Find(bool forward);
  // The user moved the view: away from the end pauses, back to it follows.
  void UserScrolled(bool atEnd);
  void ScrollToEnd();
  // Puts this block (or the nearest shown one) at the top, at this line of it.
  void ScrollToBlock(int blockNumber, int line);
  void UpdateHighlights();
  void UpdateOverlays();
  void PlaceOverlays();
  // The widget's font for the text, laid out without the shaper where it needs none.
  void TakeFont();
  void EmitCounts();
  // The document changed by the user's hand: counts taken again.
  void ContentsChanged(int from, int removed, int added);
  void Recount();

  QStringList FPending;
  QTimer FRefresh;
  TTextMatcher FFilter;
  TTextMatcher FFind;      // highlighted and counted
  TTextMatcher FLastFind;  // what FindNext uses when FFind is empty
  int FShown = 0;
  int FFindCount = 0;
  bool FFollowing = true;
  int FSincePause = 0;
  bool FOwnEdit = false;
  bool FHighlighted = false;
  bool FFlooded = false;  // the last refresh brought more lines than the view has rows
  int FKnownBlocks = 1;
  int FEmittedShown = -1;
  int FEmittedHeld = -1;
  int FEmittedFind = 0;
  QLabel* FBadge = nullptr;
  TLogOverlay* FPaused = nullptr;
};
