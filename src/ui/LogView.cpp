#include "ui/LogView.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

TLogView::TLogView(QWidget* parent) : QPlainTextEdit(parent) {
  setUndoRedoEnabled(false);  // undo history would grow with every line
  setMaximumBlockCount(kCapacity);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  FRefresh.setSingleShot(true);
  FRefresh.setInterval(kRefreshMs);
  connect(&FRefresh, &QTimer::timeout, this, &TLogView::Flush);
}

void TLogView::AddLine(const QString& line) {
  FPending.append(line);
  if (!FRefresh.isActive()) FRefresh.start();
}

void TLogView::Flush() {
  FRefresh.stop();
  if (FPending.isEmpty()) return;
  // More lines than the view keeps would only be trimmed again at once.
  if (FPending.size() > kCapacity) FPending.erase(FPending.begin(), FPending.end() - kCapacity);
  MakeRoom(static_cast<int>(FPending.size()));
  appendPlainText(FPending.join(QLatin1Char('\n')));
  FPending.clear();
}

void TLogView::MakeRoom(int adding) {
  // The document's own cap would do this too, but it walks the cursor over the
  // old lines one block at a time and lays out each line only to delete it: that
  // was most of the view's cost per line once the view is full. Cutting by
  // position in one edit lays out nothing.
  QTextDocument* doc = document();
  if (doc->isEmpty()) return;
  const int excess = doc->blockCount() + adding - kCapacity;
  if (excess <= 0) return;
  QTextCursor cut(doc);
  cut.beginEditBlock();
  const int end = excess >= doc->blockCount() ? doc->characterCount() - 1
                                              : doc->findBlockByNumber(excess).position();
  cut.setPosition(end, QTextCursor::KeepAnchor);
  cut.removeSelectedText();
  cut.endEditBlock();
}

void TLogView::ClearLines() {
  FRefresh.stop();
  FPending.clear();
  clear();
}

QStringList TLogView::Lines() {
  Flush();
  QStringList lines;
  if (document()->isEmpty()) return lines;
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) lines << b.text();
  return lines;
}
