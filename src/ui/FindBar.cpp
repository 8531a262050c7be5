#include "ui/FindBar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>
#include <algorithm>
#include <cstdint>

#include "ui/LineSearch.h"

namespace {

QToolButton* SmallButton(QWidget* parent, QStyle::StandardPixmap icon, const QString& tip) {
  auto* button = new QToolButton(parent);
  button->setIcon(parent->style()->standardIcon(icon));
  button->setIconSize(QSize(12, 12));
  button->setAutoRaise(true);
  button->setFixedSize(18, 18);
  button->setToolTip(tip);
  // A click must not take the focus from the field, so that typing can go on between steps.
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

// The count's texts; its room is the widest of them, so that nothing in the bar moves
// as the count grows. Seven digits keep the bar within the log view's width; a count of
// ten million lines or more widens the room once.
const QString kCountError = QStringLiteral("Ошибка в выражении");
const QString kCountBusy = QStringLiteral("Поиск...");
const QString kCountNone = QStringLiteral("Не найдено");
QString CountText(std::int64_t count) {
  return QStringLiteral("Совпадений: %1").arg(count);
}
constexpr std::int64_t kWidestCount = 8888888;

void SetBase(QWidget* w, const QColor& color) {
  QPalette p = w->palette();
  p.setColor(QPalette::Base, color);
  w->setPalette(p);
}

}  // namespace

TFindBar::TFindBar(TLineSearch* view, QWidget* parent) : QWidget(parent), FView(view) {
  FField = new QLineEdit(this);
  FField->setPlaceholderText(QStringLiteral("Найти"));
  FField->setMinimumWidth(40);
  FField->installEventFilter(this);
  FMatchCase = new QCheckBox(QStringLiteral("Учитывать регистр"), this);
  FRegex = new QCheckBox(QStringLiteral("Регулярное выражение"), this);
  FPrevious =
      SmallButton(this, QStyle::SP_ArrowUp, QStringLiteral("Предыдущее совпадение (Shift+F3)"));
  FNext = SmallButton(this, QStyle::SP_ArrowDown, QStringLiteral("Следующее совпадение (F3)"));
  FCount = new QLabel(this);
  FCount->setTextFormat(Qt::PlainText);
  FClose = SmallButton(this, QStyle::SP_TitleBarCloseButton, QStringLiteral("Закрыть (Esc)"));

  auto* row = new QHBoxLayout(this);
  // Tight: the two captions and the longest count take most of the view's 545 px.
  row->setContentsMargins(2, 0, 2, 0);
  row->setSpacing(2);
  row->addWidget(FField, 1);
  row->addWidget(FPrevious);
  row->addWidget(FNext);
  row->addWidget(FMatchCase);
  row->addWidget(FRegex);
  row->addWidget(FCount);
  row->addWidget(FClose);

  connect(FField, &QLineEdit::textChanged, this, &TFindBar::Apply);
  connect(FMatchCase, &QCheckBox::toggled, this, &TFindBar::Apply);
  connect(FRegex, &QCheckBox::toggled, this, &TFindBar::Apply);
  connect(FPrevious, &QToolButton::clicked, this, [this] { FView->FindPrevious(); });
  connect(FNext, &QToolButton::clicked, this, [this] { FView->FindNext(); });
  connect(FClose, &QToolButton::clicked, this, &TFindBar::Close);
  FView->SetFindCountListener([this] { ShowCount(); });
  FitCount();
  setVisible(false);
}

void TFindBar::FitCount() {
  const QFontMetrics metrics = FCount->fontMetrics();
  int widest = 0;
  for (const QString& text :
       {kCountError, kCountBusy, kCountNone, CountText(kWidestCount), FCount->text()})
    widest = std::max(widest, metrics.horizontalAdvance(text));
  FCount->setFixedWidth(widest + 2 * FCount->margin() + 2);
}

void TFindBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) FitCount();
}

// On a first opening setText runs Apply while the bar is still closed, and it returns at once. The
// call after show() does the search, also when the text is unchanged and no textChanged comes.
void TFindBar::Open() {
  const QString selected = FView->SelectedLineText();
  if (!selected.isEmpty()) FField->setText(selected);
  show();
  FField->setFocus(Qt::ShortcutFocusReason);
  FField->selectAll();
  Apply();
  if (!FOpen) {
    FOpen = true;
    Q_EMIT openChanged(true);
  }
}

void TFindBar::Close() {
  hide();
  // The empty pattern clears the view's highlights; the field keeps its text, so the next Open can
  // look for it again.
  FView->SetFindPattern({});
  FView->SearchWidget()->setFocus(Qt::OtherFocusReason);
  if (FOpen) {
    FOpen = false;
    Q_EMIT openChanged(false);
  }
}

void TFindBar::Apply() {
  if (!FOpen && !isVisible()) return;  // closed: nothing highlighted
  const TTextPattern pattern{FField->text(), FMatchCase->isChecked(), FRegex->isChecked()};
  FInvalid = !FView->SetFindPattern(pattern);
  if (FInvalid) {
    SetBase(FField, QColor(255, 205, 205));
    // The view answers only true or false, so a matcher is built here for the error text.
    FField->setToolTip(TTextMatcher(pattern).Error());
  } else {
    // An empty palette drops the red base, and the field inherits its colours again.
    FField->setPalette(QPalette());
    FField->setToolTip({});
  }
  // The view may have called the listener inside SetFindPattern, when FInvalid still held the
  // previous result; this call shows the final state.
  ShowCount();
}

void TFindBar::ShowCount() {
  if (FInvalid)
    FCount->setText(kCountError);
  else if (FField->text().isEmpty())
    FCount->clear();
  else if (FView->FindMatchCount() < 0)
    FCount->setText(kCountBusy);
  else if (FView->FindMatchCount() == 0)
    FCount->setText(kCountNone);
  else
    FCount->setText(CountText(FView->FindMatchCount()));
  if (FCount->fontMetrics().horizontalAdvance(FCount->text()) + 2 * FCount->margin() + 2 >
      FCount->width())
    FitCount();
}

bool TFindBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FField && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool shift = (key->modifiers() & Qt::ShiftModifier) != 0;
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_F3:
        if (shift)
          FView->FindPrevious();
        else
          FView->FindNext();
        return true;
      case Qt::Key_Escape:
        Close();
        return true;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Catches Esc when the focus is on a check box, which passes the key up to the bar.
void TFindBar::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    Close();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}
