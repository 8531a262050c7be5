#include "ui/LogView.h"

#include <QTextBlock>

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
  appendPlainText(FPending.join(QLatin1Char('\n')));
  FPending.clear();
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
