#include "ui/LogView.h"

#include "ui/LogOverlays.h"

#include <QKeyEvent>
#include <QShowEvent>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <functional>

namespace {

// Lines hidden by the filter take no room, and asking for their size must not
// lay them out: the plain layout shapes every line whose size is asked for, and a
// paint walks past every hidden line between the shown ones (thousands of them for
// a filter that matches little).
class TLogLayout : public QPlainTextDocumentLayout {
 public:
  using QPlainTextDocumentLayout::QPlainTextDocumentLayout;
  QRectF blockBoundingRect(const QTextBlock& block) const override {
    if (block.isValid() && !block.isVisible()) return {};
    return QPlainTextDocumentLayout::blockBoundingRect(block);
  }
};

// A line's user state: whether it matches the find pattern. Kept per line so that a
// line cut at the capacity is taken off the count without being matched again.
constexpr int kFindBit = 1;
constexpr int kSpansPerLine = 200;  // highlights in one line, at most

bool HasFindBit(const QTextBlock& block) {
  return block.userState() >= 0 && (block.userState() & kFindBit) != 0;
}

}  // namespace

TLogView::TLogView(QWidget* parent) : QPlainTextEdit(parent) {
  auto* doc = new QTextDocument(this);
  auto* layout = new TLogLayout(doc);
  doc->setDocumentLayout(layout);
  setDocument(doc);
  TakeFont();
  layout->setPaintDevice(viewport());
  setVerticalScrollBar(new TLogScrollBar(Qt::Vertical, this));
  setHorizontalScrollBar(new TLogScrollBar(Qt::Horizontal, this));
  // Both bars are always on (below), so a new range never shows or hides one. The
  // scroll area lays its bars out again at every range change all the same, and
  // repaints them and everything beneath them, at every refresh while the log
  // grows. Without this slot's name (another Qt) that stays as it is.
  for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()})
    disconnect(bar, SIGNAL(rangeChanged(int, int)), this, SLOT(_q_showOrHideScrollBars()));
  setUndoRedoEnabled(false);  // undo history would grow with every line
  setMaximumBlockCount(kCapacity);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  FRefresh.setSingleShot(true);
  FRefresh.setInterval(kRefreshMs);
  connect(&FRefresh, &QTimer::timeout, this, &TLogView::Flush);

  // Every move the user makes with the scroll bar or the wheel is an action of the
  // bar; its new position is known before the bar takes it.
  QScrollBar* bar = verticalScrollBar();
  connect(bar, &QScrollBar::actionTriggered, this,
          [this, bar](int) { UserScrolled(bar->sliderPosition() >= bar->maximum()); });
  connect(bar, &QScrollBar::valueChanged, this, [this] { UpdateHighlights(); });
  connect(doc, &QTextDocument::contentsChange, this, &TLogView::ContentsChanged);

  FBadge = MakeBadge(this);
  FPaused = MakePauseNote(this, [this] { SetFollowing(true); });
}

void TLogView::AddLine(const QString& line) {
  FPending.append(line);
  if (FRefresh.isActive()) return;
  const QWidget* top = window();
  const bool inSight = FFollowing && isVisible() && !top->isMinimized();
  FRefresh.start(!inSight ? kQuietRefreshMs : FFlooded ? kFloodRefreshMs : kRefreshMs);
}

void TLogView::Flush() {
  FRefresh.stop();
  if (FPending.isEmpty()) return;
  // More lines than the view keeps would only be trimmed again at once.
  if (FPending.size() > kCapacity) FPending.erase(FPending.begin(), FPending.end() - kCapacity);
  // A paused view stays on its lines: where it stands, by line, before any go.
  QScrollBar* bar = verticalScrollBar();
  int topBlock = 0;
  int topLine = 0;
  if (!FFollowing) {
    const QTextBlock top = firstVisibleBlock();
    topBlock = top.blockNumber();
    topLine = std::max(0, bar->value() - top.firstLineNumber());
  }
  FOwnEdit = true;
  const int cut = MakeRoom(static_cast<int>(FPending.size()));
  const int lineHeight = std::max(1, fontMetrics().lineSpacing());
  FFlooded = FPending.size() > viewport()->height() / lineHeight;
  const int shown = Append(FPending);
  FOwnEdit = false;
  FKnownBlocks = document()->blockCount();
  FPending.clear();
  if (FFollowing) {
    ScrollToEnd();
  } else {
    // Lines in view that were cut: the oldest held line is shown instead.
    if (cut > topBlock)
      ScrollToBlock(0, 0);
    else
      ScrollToBlock(topBlock - cut, topLine);
    FSincePause += shown;
  }
  EmitCounts();
  UpdateOverlays();
  UpdateHighlights();
}

int TLogView::MakeRoom(int adding) {
  // The document's own cap would do this too, but it walks the cursor over the
  // old lines one block at a time and lays out each line only to delete it: that
  // was most of the view's cost per line once the view is full. Cutting by
  // position in one edit lays out nothing.
  QTextDocument* doc = document();
  if (doc->isEmpty()) return 0;
  const int blocks = doc->blockCount();
  const int excess = blocks + adding - kCapacity;
  if (excess <= 0) return 0;
  const int cut = std::min(excess, blocks);
  Forget(cut);
  QTextCursor cursor(doc);
  cursor.beginEditBlock();
  const int end =
      cut >= blocks ? doc->characterCount() - 1 : doc->findBlockByNumber(cut).position();
  cursor.setPosition(end, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  cursor.endEditBlock();
  return cut;
}

void TLogView::Forget(int count) {
  if (!FilterActive() && FFind.IsEmpty()) {
    FShown -= count;  // every line is shown
    return;
  }
  QTextBlock b = document()->firstBlock();
  for (int i = 0; i < count && b.isValid(); ++i, b = b.next()) {
    if (!b.isVisible()) continue;
    --FShown;
    if (!FFind.IsEmpty() && HasFindBit(b)) --FFindCount;
  }
}

int TLogView::Append(const QStringList& lines) {
  QTextDocument* doc = document();
  QTextCursor cursor(doc);
  // One edit: the layout hears of the new lines once, with their visibility set.
  cursor.beginEditBlock();
  cursor.movePosition(QTextCursor::End);
  const bool wasEmpty = doc->isEmpty();
  const int first = wasEmpty ? 0 : doc->blockCount();
  if (wasEmpty) {
    // The empty line left over may be one the filter hid.
    QTextBlock left = doc->firstBlock();
    left.setVisible(true);
    left.setUserState(-1);
  } else {
    cursor.insertBlock();
  }
  cursor.insertText(lines.join(QLatin1Char('\n')));
  auto shown = static_cast<int>(lines.size());
  const bool findActive = !FFind.IsEmpty();
  if (FilterActive() || findActive) {
    // A line with a line break of its own became more than one block: then the
    // blocks' own text is matched.
    const bool oneEach = doc->blockCount() - first == lines.size();
    shown = 0;
    int i = 0;
    for (QTextBlock b = doc->findBlockByNumber(first); b.isValid(); b = b.next(), ++i) {
      const QString text = oneEach ? lines[i] : b.text();
      const bool show = !FilterActive() || FFilter.Matches(text);
      b.setVisible(show);
      if (show) ++shown;
      if (findActive) {
        const bool hit = FFind.Matches(text);
        b.setUserState(hit ? kFindBit : 0);
        if (hit && show) ++FFindCount;
      }
    }
  }
  cursor.endEditBlock();
  FShown += shown;
  return shown;
}

void TLogView::ClearLines() {
  FRefresh.stop();
  FPending.clear();
  FOwnEdit = true;
  clear();
  FOwnEdit = false;
  FKnownBlocks = document()->blockCount();
  FShown = 0;
  FFindCount = 0;
  FSincePause = 0;
  EmitCounts();
  UpdateOverlays();
  UpdateHighlights();
}

QStringList TLogView::Lines() {
  Flush();
  QStringList lines;
  if (document()->isEmpty()) return lines;
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) lines << b.text();
  return lines;
}

int TLogView::ShownLineCount() {
  Flush();
  return FShown;
}

int TLogView::HeldLineCount() {
  Flush();
  return document()->isEmpty() ? 0 : document()->blockCount();
}

// ---- Filter

bool TLogView::SetFilter(const TTextPattern& pattern) {
  TTextMatcher matcher(pattern);
  if (!matcher.IsValid()) return false;
  const bool wasActive = FilterActive();
  FFilter = matcher;
  if (!wasActive && !FilterActive()) return true;
  QTextDocument* doc = document();
  const int topBlock = firstVisibleBlock().blockNumber();
  const bool findActive = !FFind.IsEmpty();
  const bool empty = doc->isEmpty();
  int shown = 0;
  int found = 0;
  bool changed = false;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    const bool show = empty || !FilterActive() || FFilter.Matches(b.text());
    if (show != b.isVisible()) {
      b.setVisible(show);
      changed = true;
    }
    if (!show || empty) continue;
    ++shown;
    if (findActive && HasFindBit(b)) ++found;
  }
  FShown = shown;
  if (findActive) FFindCount = found;
  if (changed) {
    // Hidden lines get no line in the layout; the layout learns of it this way.
    FOwnEdit = true;
    doc->markContentsDirty(0, doc->characterCount());
    FOwnEdit = false;
  }
  if (FFollowing)
    ScrollToEnd();
  else
    ScrollToBlock(topBlock, 0);
  EmitCounts();
  UpdateOverlays();
  UpdateHighlights();
  return true;
}

// ---- Find

bool TLogView::SetFindPattern(const TTextPattern& pattern) {
  TTextMatcher matcher(pattern);
  const bool valid = matcher.IsValid();
  FFind = valid ? matcher : TTextMatcher();
  if (valid && !matcher.IsEmpty()) FLastFind = matcher;
  int found = 0;
  if (!FFind.IsEmpty() && !document()->isEmpty()) {
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
      const bool hit = FFind.Matches(b.text());
      b.setUserState(hit ? kFindBit : 0);
      if (hit && b.isVisible()) ++found;
    }
  }
  FFindCount = found;
  EmitCounts();
  UpdateHighlights();
  return valid;
}

bool TLogView::FindNext() {
  return Find(true);
}

bool TLogView::FindPrevious() {
  return Find(false);
}

bool TLogView::Find(bool forward) {
  const TTextMatcher& matcher = FFind.IsEmpty() ? FLastFind : FFind;
  if (matcher.IsEmpty() || !matcher.IsValid()) return false;
  Flush();
  QTextDocument* doc = document();
  if (doc->isEmpty()) return false;
  const QTextCursor current = textCursor();
  const int from = current.selectionStart();
  const int to = current.selectionEnd();
  QTextBlock b = doc->findBlock(forward ? to : from);
  // Once round the document and back into the first block for what lies before
  // the cursor there.
  const int blocks = doc->blockCount();
  for (int step = 0; step <= blocks; ++step) {
    if (b.isVisible()) {
      const QList<TTextSpan> spans = matcher.Spans(b.text());
      const int base = b.position();
      int at = -1;
      int length = 0;
      if (forward) {
        for (const TTextSpan& span : spans) {
          const int start = base + span.Start;
          // On the first step only what follows the selection; an empty match
          // where the cursor already stands is the one it stands on.
          if (step == 0 && (start < to || (start == to && span.Length == 0 && from == to)))
            continue;
          at = start;
          length = span.Length;
          break;
        }
      } else {
        for (auto it = spans.crbegin(); it != spans.crend(); ++it) {
          const int start = base + it->Start;
          if (step == 0 && start >= from) continue;
          at = start;
          length = it->Length;
          break;
        }
      }
      if (at >= 0) {
        SetFollowing(false);
        QTextCursor match(doc);
        match.setPosition(at);
        match.setPosition(at + length, QTextCursor::KeepAnchor);
        setTextCursor(match);
        // Clear of the pause note at the bottom.
        const QRect seen = viewport()->rect().adjusted(0, 0, 0, -FPaused->height());
        if (!seen.contains(cursorRect())) centerCursor();
        return true;
      }
    }
    b = forward ? b.next() : b.previous();
    if (!b.isValid()) b = forward ? doc->firstBlock() : doc->lastBlock();
  }
  return false;
}

void TLogView::UpdateHighlights() {
  if (FFind.IsEmpty()) {
    if (FHighlighted) setExtraSelections({});
    FHighlighted = false;
    return;
  }
  // Only the lines in view: a scroll, a resize or new lines compute them again.
  QList<QTextEdit::ExtraSelection> selections;
  QTextCharFormat format;
  format.setBackground(QColor(255, 222, 80));
  const qreal bottom = viewport()->height();
  QPointF offset = contentOffset();
  for (QTextBlock b = firstVisibleBlock(); b.isValid() && offset.y() <= bottom; b = b.next()) {
    if (!b.isVisible()) continue;
    offset.ry() += blockBoundingRect(b).height();
    for (const TTextSpan& span : FFind.Spans(b.text(), kSpansPerLine)) {
      if (span.Length == 0) continue;
      QTextEdit::ExtraSelection selection;
      selection.format = format;
      selection.cursor = QTextCursor(b);
      selection.cursor.setPosition(b.position() + span.Start);
      selection.cursor.setPosition(b.position() + span.Start + span.Length,
                                   QTextCursor::KeepAnchor);
      selections.append(selection);
    }
  }
  if (selections.isEmpty() && !FHighlighted) return;
  setExtraSelections(selections);
  FHighlighted = !selections.isEmpty();
}

// ---- Following

void TLogView::SetFollowing(bool follow) {
  const bool changed = follow != FFollowing;
  if (follow && changed) Flush();  // what waited while paused
  FFollowing = follow;
  if (changed) FSincePause = 0;
  if (follow) ScrollToEnd();
  UpdateOverlays();
  if (changed) Q_EMIT followingChanged(follow);
}

void TLogView::UserScrolled(bool atEnd) {
  if (atEnd != FFollowing) SetFollowing(atEnd);
}

void TLogView::ScrollToEnd() {
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum());
}

void TLogView::ScrollToBlock(int blockNumber, int line) {
  QTextDocument* doc = document();
  QTextBlock b = doc->findBlockByNumber(std::clamp(blockNumber, 0, doc->blockCount() - 1));
  if (!b.isVisible()) {
    line = 0;
    QTextBlock after = b;
    while (after.isValid() && !after.isVisible()) after = after.next();
    if (!after.isValid()) {
      after = b;
      while (after.isValid() && !after.isVisible()) after = after.previous();
    }
    if (!after.isValid()) return;
    b = after;
  }
  line = std::clamp(line, 0, std::max(0, b.lineCount() - 1));
  verticalScrollBar()->setValue(b.firstLineNumber() + line);
}

void TLogView::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (event->key() == Qt::Key_End && (mods == Qt::NoModifier || mods == Qt::ControlModifier)) {
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
    SetFollowing(true);
    event->accept();
    return;
  }
  QScrollBar* bar = verticalScrollBar();
  const int before = bar->value();
  QPlainTextEdit::keyPressEvent(event);
  if (bar->value() != before) UserScrolled(bar->value() >= bar->maximum());
}

void TLogView::changeEvent(QEvent* event) {
  QPlainTextEdit::changeEvent(event);
  if (event->type() == QEvent::FontChange) TakeFont();
}

void TLogView::TakeFont() {
  // Log lines are plain text, mostly Latin and Cyrillic, where the text shaper
  // only adds kerning and ligatures: without it a new line costs a fraction to
  // lay out. Scripts that need shaping still get it.
  QFont text = font();
  text.setStyleStrategy(QFont::StyleStrategy(text.styleStrategy() | QFont::PreferNoShaping));
  document()->setDefaultFont(text);
}

void TLogView::showEvent(QShowEvent* event) {
  QPlainTextEdit::showEvent(event);
  Flush();  // what waited while the window was hidden or minimised
}

void TLogView::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  if (FFollowing) ScrollToEnd();
  PlaceOverlays();
  UpdateHighlights();
}

// ---- Notes over the view

void TLogView::UpdateOverlays() {
  if (FilterActive())
    SetOverlayText(FBadge, FilterBadgeText(FShown, document()->isEmpty() ? 0 : document()->blockCount()));
  FBadge->setVisible(FilterActive());
  if (!FFollowing)
    SetOverlayText(FPaused, PauseNoteText(FSincePause));
  FPaused->setVisible(!FFollowing);
  PlaceOverlays();
}

void TLogView::PlaceOverlays() {
  PlaceLogOverlays(viewport()->geometry(), FBadge, FPaused);
}

// ---- Counts

void TLogView::EmitCounts() {
  const int held = document()->isEmpty() ? 0 : document()->blockCount();
  if (FShown != FEmittedShown || held != FEmittedHeld) {
    FEmittedShown = FShown;
    FEmittedHeld = held;
    Q_EMIT filterCountsChanged(FShown, held);
  }
  if (FFindCount != FEmittedFind) {
    FEmittedFind = FFindCount;
    Q_EMIT findCountChanged(FFindCount);
    NotifyFindCount();
  }
}

void TLogView::ContentsChanged(int from, int removed, int added) {
  Q_UNUSED(removed);
  if (FOwnEdit) return;
  // The user typed into the view (it stays editable). Within one line only that
  // line is matched again; anything larger takes every count again.
  QTextDocument* doc = document();
  QTextBlock b = doc->findBlock(from);
  const bool oneLine = doc->blockCount() == FKnownBlocks && doc->blockCount() > 1 && b.isValid() &&
                       from + added < b.position() + b.length();
  if (oneLine) {
    if (!FFind.IsEmpty()) {
      const bool counted = b.isVisible() && HasFindBit(b);
      const bool hit = FFind.Matches(b.text());
      b.setUserState(hit ? kFindBit : 0);
      FFindCount += (hit && b.isVisible() ? 1 : 0) - (counted ? 1 : 0);
    }
  } else {
    Recount();
  }
  FKnownBlocks = doc->blockCount();
  EmitCounts();
  UpdateOverlays();
  UpdateHighlights();
}

void TLogView::Recount() {
  QTextDocument* doc = document();
  FShown = 0;
  FFindCount = 0;
  if (doc->isEmpty()) return;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    if (b.isVisible()) ++FShown;
    if (FFind.IsEmpty()) continue;
    const bool hit = FFind.Matches(b.text());
    b.setUserState(hit ? kFindBit : 0);
    if (hit && b.isVisible()) ++FFindCount;
  }
}

QString TLogView::SelectedLineText() const {
  const QString selected = textCursor().selectedText();
  // selectedText() marks a line break with U+2029: one line only.
  if (selected.contains(QChar::ParagraphSeparator) || selected.contains(QChar::LineSeparator))
    return {};
  return selected;
}

// ---- Copy

QMimeData* TLogView::createMimeDataFromSelection() const {
  // Plain text only, the selected part of each shown line, one line to a line.
  const QTextCursor cursor = textCursor();
  const int from = cursor.selectionStart();
  const int to = cursor.selectionEnd();
  QStringList parts;
  for (QTextBlock b = document()->findBlock(from); b.isValid() && b.position() <= to;
       b = b.next()) {
    if (!b.isVisible()) continue;
    const int start = std::max(from, b.position()) - b.position();
    const int end = std::min(to, b.position() + b.length() - 1) - b.position();
    parts << b.text().mid(start, std::max(0, end - start));
  }
  auto* data = new QMimeData;
  data->setText(parts.join(QLatin1Char('\n')));
  return data;
}
