#include "ui/CaptureLabel.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>

namespace {

// The window's words for a size.
constexpr TSizeUnits kSizeUnits{"Б", "КБ", "МБ", ','};

}  // namespace

TCaptureLabel::TCaptureLabel(std::function<TState()> state, QWidget* parent)
    : QLabel(parent), FState(std::move(state)) {
  setTextFormat(Qt::PlainText);  // a file name is never markup
  setFocusPolicy(Qt::NoFocus);
  FTimer.setInterval(kIntervalMs);
  connect(&FTimer, &QTimer::timeout, this, &TCaptureLabel::Refresh);
}

QString TCaptureLabel::FiguresText(std::uint64_t lines, std::uint64_t bytes, double rate) {
  QString text = QStringLiteral("записано строк: %1, %2")
                     .arg(lines)
                     .arg(QString::fromUtf8(FormatCaptureSize(bytes, kSizeUnits)));
  if (rate >= 0) text += QStringLiteral(", %1 строк/с").arg(std::llround(rate));
  return text;
}

void TCaptureLabel::Refresh() {
  const TState state = FState();
  // The rate is measured between redraws; a stopped session has none.
  const double rate = FRate.Look(state.Lines, FSince.isValid() ? FSince.restart() : 0);
  if (!FSince.isValid()) FSince.start();
  if (state.FileName.isEmpty()) {
    FName.clear();
    FFigures = QStringLiteral("Файл записи не выбран");
    setToolTip(QString());
  } else {
    const QFileInfo file(state.FileName);
    FName = file.fileName();
    FFigures = FiguresText(state.Lines, state.Bytes, state.Running ? rate : -1);
    const QString path = QDir::toNativeSeparators(file.absoluteFilePath());
    if (toolTip() != path) setToolTip(path);
  }
  Fit();
}

void TCaptureLabel::Fit() {
  QString text = FFigures;
  if (!FName.isEmpty()) {
    const QString before = QStringLiteral("Файл записи: ");
    const QString after = QStringLiteral(" — ") + FFigures;
    const QFontMetrics metrics = fontMetrics();
    const int room = width() - metrics.horizontalAdvance(before + after);
    text = before + metrics.elidedText(FName, Qt::ElideMiddle, std::max(room, 0)) + after;
  }
  if (QLabel::text() != text) setText(text);
}

void TCaptureLabel::showEvent(QShowEvent* event) {
  QLabel::showEvent(event);
  // The rate starts again from what is written by now.
  FSince.invalidate();
  FRate = TLineRate();
  Refresh();
  // Whatever showed the line may be choosing the file still (the settings set the
  // option before the name): once it is done, again.
  QTimer::singleShot(0, this, &TCaptureLabel::Refresh);
  FTimer.start();
}

void TCaptureLabel::hideEvent(QHideEvent* event) {
  FTimer.stop();
  QLabel::hideEvent(event);
}

void TCaptureLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Fit();
}
