/*
 * Turns the typed text and two toggles into a pattern and hands it to the view. Typing waits for a
 * timer, while a toggle or Escape applies at once; both ways end in ApplyNow, which then colours
 * the field by the view's answer.
 */
#include "ui/FilterBox.h"

#include <QAction>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>

#include "ui/LineSearch.h"

namespace {

// The toggles' faces, drawn here rather than shipped: the text on a plain ground
// when off, on a dark rounded ground when on.
QIcon Face(const QString& text, bool on) {
  const qreal ratio = qApp->devicePixelRatio();
  // The pixmap is sized in device pixels but drawn in 16 by 16 units: at a ratio of 2 it holds 32
  // by 32 pixels, so the text stays sharp.
  QPixmap pixmap(QSize(16, 16) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  if (on) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(60, 110, 190));
    painter.drawRoundedRect(QRectF(0, 1, 16, 14), 3, 3);
  }
  QFont font(QStringLiteral("Sans Serif"));
  font.setPixelSize(10);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(on ? QColor(Qt::white) : QColor(110, 110, 110));
  painter.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, text);
  // Painting has to end before the icon takes the pixmap.
  painter.end();
  return QIcon(pixmap);
}

}  // namespace

TFilterBox::TFilterBox(TLineSearch* view, QWidget* parent) : QLineEdit(parent), FView(view) {
  setPlaceholderText(QStringLiteral("Фильтр"));
  setClearButtonEnabled(true);
  const QString caseText = QStringLiteral("Aa");
  const QString regexText = QStringLiteral(".*");
  for (int on = 0; on < 2; ++on) {
    FCaseIcons[on] = Face(caseText, on != 0);
    FRegexIcons[on] = Face(regexText, on != 0);
  }
  FMatchCase = new QAction(FCaseIcons[0], QStringLiteral("Учитывать регистр"), this);
  FRegex = new QAction(FRegexIcons[0], QStringLiteral("Регулярное выражение"), this);
  for (QAction* action : {FMatchCase, FRegex}) {
    action->setCheckable(true);
    addAction(action, QLineEdit::TrailingPosition);
  }
  // The line edit's buttons draw the icon's plain face whatever the state: the face
  // itself is changed.
  connect(FMatchCase, &QAction::toggled, this, [this](bool on) {
    FMatchCase->setIcon(FCaseIcons[on ? 1 : 0]);
    ApplyNow();
  });
  connect(FRegex, &QAction::toggled, this, [this](bool on) {
    FRegex->setIcon(FRegexIcons[on ? 1 : 0]);
    ApplyNow();
  });
  FDelay.setSingleShot(true);
  FDelay.setInterval(kDelayMs);
  connect(&FDelay, &QTimer::timeout, this, &TFilterBox::ApplyNow);
  // start() restarts a running timer, so the filter is applied kDelayMs after the last change, not
  // once per key.
  connect(this, &QLineEdit::textChanged, this, [this] { FDelay.start(); });
}

void TFilterBox::ApplyNow() {
  // Drops a pending timeout, which would apply the same pattern again.
  FDelay.stop();
  const TTextPattern pattern{text(), FMatchCase->isChecked(), FRegex->isChecked()};
  const bool valid = FView->SetFilter(pattern);
  // SetFilter gives only a yes or no, so a refused pattern is built once more to get its error
  // text.
  ShowState(valid, valid ? QString() : TTextMatcher(pattern).Error());
}

void TFilterBox::ShowState(bool valid, const QString& error) {
  // A fresh palette sets no colours, so with a valid pattern and no active filter the field
  // returns to its inherited look.
  QPalette p;
  if (!valid) {
    p.setColor(QPalette::Base, QColor(255, 205, 205));
    setToolTip(QStringLiteral("Ошибка в выражении: %1").arg(error));
  } else if (FView->FilterActive()) {
    p.setColor(QPalette::Base, QColor(255, 244, 190));
    setToolTip(QStringLiteral("Показаны только строки, где есть этот текст"));
  } else {
    setToolTip({});
  }
  setPalette(p);
}

void TFilterBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && !text().isEmpty()) {
    // clear() starts the delay through textChanged; ApplyNow stops it and shows all rows
    // immediately. On an empty field Escape goes to the base class instead.
    clear();
    ApplyNow();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}
