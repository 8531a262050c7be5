#include "ui/HighlightDialog.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/Dialogs.h"
#include "ui/Highlights.h"

namespace {

const QString kTitle = QStringLiteral("Подсветка");

std::function<QColor(const QColor&)>& ColourHook() {
  static std::function<QColor(const QColor&)> hook;
  return hook;
}

// New rules take these in turn: light enough for the text on them.
constexpr std::uint32_t kNewColours[] = {0xFFC8C8, 0xC8F0C8, 0xC8DCFF,
                                         0xFFE0B0, 0xE8D0FF, 0xC8F0F0};

QColor ColourOf(const THighlightRule& rule) {
  return QColor(QRgb(rule.Rgb));
}

QIcon Swatch(const QColor& colour, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(colour);
  QPainter painter(&pixmap);
  painter.setPen(Qt::gray);
  painter.drawRect(0, 0, size - 1, size - 1);
  return QIcon(pixmap);
}

}  // namespace

void THighlightDialog::SetColourHook(std::function<QColor(const QColor& current)> hook) {
  ColourHook() = std::move(hook);
}

THighlightDialog::THighlightDialog(QWidget* parent)
    : QDialog(parent), FBefore(Highlights().Rules()), FRules(FBefore) {
  setWindowTitle(kTitle);
  FList = new QListWidget(this);
  FList->setMinimumWidth(320);
  FAdd = new QPushButton(QStringLiteral("Добавить"), this);
  FRemove = new QPushButton(QStringLiteral("Удалить"), this);
  FUp = new QPushButton(QStringLiteral("Вверх"), this);
  FDown = new QPushButton(QStringLiteral("Вниз"), this);
  auto* side = new QVBoxLayout;
  for (QPushButton* button : {FAdd, FRemove, FUp, FDown}) {
    button->setAutoDefault(false);
    side->addWidget(button);
  }
  side->addStretch(1);
  auto* top = new QHBoxLayout;
  top->addWidget(FList, 1);
  top->addLayout(side);

  FText = new QLineEdit(this);
  FText->setPlaceholderText(QStringLiteral("Текст или выражение"));
  FMatchCase = new QCheckBox(QStringLiteral("Учитывать регистр"), this);
  FRegex = new QCheckBox(QStringLiteral("Регулярное выражение"), this);
  auto* options = new QHBoxLayout;
  options->addWidget(FMatchCase);
  options->addWidget(FRegex);
  options->addStretch(1);
  FColour = new QPushButton(QStringLiteral("Выбрать..."), this);
  FColour->setAutoDefault(false);
  FWholeRow = new QRadioButton(QStringLiteral("Вся строка"), this);
  FMatchesOnly = new QRadioButton(QStringLiteral("Только совпадения"), this);
  auto* kind = new QHBoxLayout;
  kind->addWidget(FWholeRow);
  kind->addWidget(FMatchesOnly);
  kind->addStretch(1);
  FProblem = new QLabel(this);
  FProblem->setStyleSheet(QStringLiteral("color: #c00000"));
  FProblem->setWordWrap(true);
  FProblem->hide();

  auto* editor = new QFormLayout;
  editor->addRow(QStringLiteral("Текст:"), FText);
  editor->addRow(QString(), options);
  editor->addRow(QStringLiteral("Цвет:"), FColour);
  editor->addRow(QStringLiteral("Окрашивать:"), kind);
  editor->addRow(FProblem);

  auto* note = new QLabel(
      QStringLiteral("Правила проверяются по порядку: строку окрашивает первое подходящее "
                     "правило «Вся строка», совпадения — первое подходящее правило «Только "
                     "совпадения». Изменения сразу видны в окнах; «Отмена» вернёт прежние "
                     "правила."),
      this);
  note->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

  auto* column = new QVBoxLayout(this);
  column->addLayout(top, 1);
  column->addLayout(editor);
  column->addWidget(note);
  column->addWidget(buttons);

  for (int row = 0; row < static_cast<int>(FRules.size()); ++row) {
    FList->addItem(QString());
    ShowItem(row);
  }
  connect(FList, &QListWidget::currentRowChanged, this, [this] { ShowCurrent(); });
  connect(FAdd, &QPushButton::clicked, this, &THighlightDialog::Add);
  connect(FRemove, &QPushButton::clicked, this, &THighlightDialog::Remove);
  connect(FUp, &QPushButton::clicked, this, [this] { Move(-1); });
  connect(FDown, &QPushButton::clicked, this, [this] { Move(1); });
  connect(FColour, &QPushButton::clicked, this, &THighlightDialog::PickColour);
  connect(FText, &QLineEdit::textChanged, this, &THighlightDialog::TakeEdits);
  connect(FMatchCase, &QCheckBox::toggled, this, &THighlightDialog::TakeEdits);
  connect(FRegex, &QCheckBox::toggled, this, &THighlightDialog::TakeEdits);
  connect(FWholeRow, &QRadioButton::toggled, this, &THighlightDialog::TakeEdits);
  connect(buttons, &QDialogButtonBox::accepted, this, &THighlightDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &THighlightDialog::reject);
  if (!FRules.empty()) FList->setCurrentRow(0);
  ShowCurrent();
}

// ---- The list

void THighlightDialog::ShowItem(int row) {
  QListWidgetItem* item = FList->item(row);
  const THighlightRule& rule = FRules[static_cast<std::size_t>(row)];
  const QString text =
      rule.Pattern.Text.isEmpty() ? QStringLiteral("(нет текста)") : rule.Pattern.Text;
  item->setText(
      text + (rule.WholeRow ? QStringLiteral("  — вся строка") : QStringLiteral("  — совпадения")));
  const QColor colour = ColourOf(rule);
  item->setBackground(colour);
  item->setForeground(qGray(colour.rgb()) < 128 ? QColor(Qt::white) : QColor(Qt::black));
  const QString problem = ProblemOf(row);
  item->setIcon(problem.isEmpty() ? QIcon() : style()->standardIcon(QStyle::SP_MessageBoxWarning));
  item->setToolTip(problem);
}

void THighlightDialog::UpdateButtons() {
  const int row = FList->currentRow();
  const int count = static_cast<int>(FRules.size());
  FAdd->setEnabled(FRules.size() < kMaxHighlightRules);
  FRemove->setEnabled(row >= 0);
  FUp->setEnabled(row > 0);
  FDown->setEnabled(row >= 0 && row + 1 < count);
}

void THighlightDialog::Add() {
  if (FRules.size() >= kMaxHighlightRules) return;
  THighlightRule rule;
  rule.Rgb = kNewColours[FRules.size() % std::size(kNewColours)];
  FRules.push_back(rule);
  FList->addItem(QString());
  ShowItem(static_cast<int>(FRules.size()) - 1);
  FList->setCurrentRow(static_cast<int>(FRules.size()) - 1);
  FText->setFocus();
  Preview();
}

void THighlightDialog::Remove() {
  const int row = FList->currentRow();
  if (row < 0) return;
  FRules.erase(FRules.begin() + row);
  delete FList->takeItem(row);
  ShowCurrent();
  Preview();
}

void THighlightDialog::Move(int by) {
  const int row = FList->currentRow();
  const int to = row + by;
  if (row < 0 || to < 0 || to >= static_cast<int>(FRules.size())) return;
  std::swap(FRules[static_cast<std::size_t>(row)], FRules[static_cast<std::size_t>(to)]);
  ShowItem(row);
  ShowItem(to);
  FList->setCurrentRow(to);
  Preview();
}

// ---- The editor

void THighlightDialog::ShowCurrent() {
  const int row = FList->currentRow();
  const bool any = row >= 0;
  FShowing = true;
  const THighlightRule rule = any ? FRules[static_cast<std::size_t>(row)] : THighlightRule();
  FText->setText(any ? rule.Pattern.Text : QString());
  FMatchCase->setChecked(rule.Pattern.MatchCase);
  FRegex->setChecked(rule.Pattern.Regex);
  FWholeRow->setChecked(rule.WholeRow);
  FMatchesOnly->setChecked(!rule.WholeRow);
  FColour->setIcon(Swatch(any ? ColourOf(rule) : palette().window().color(), 14));
  FShowing = false;
  for (QWidget* w :
       std::initializer_list<QWidget*>{FText, FMatchCase, FRegex, FColour, FWholeRow, FMatchesOnly})
    w->setEnabled(any);
  const QString problem = any ? ProblemOf(row) : QString();
  FProblem->setText(problem);
  FProblem->setVisible(!problem.isEmpty());
  UpdateButtons();
}

void THighlightDialog::TakeEdits() {
  const int row = FList->currentRow();
  if (FShowing || row < 0) return;
  THighlightRule& rule = FRules[static_cast<std::size_t>(row)];
  rule.Pattern.Text = FText->text();
  rule.Pattern.MatchCase = FMatchCase->isChecked();
  rule.Pattern.Regex = FRegex->isChecked();
  rule.WholeRow = FWholeRow->isChecked();
  ShowItem(row);
  const QString problem = ProblemOf(row);
  FProblem->setText(problem);
  FProblem->setVisible(!problem.isEmpty());
  Preview();
}

void THighlightDialog::PickColour() {
  const int row = FList->currentRow();
  if (row < 0) return;
  THighlightRule& rule = FRules[static_cast<std::size_t>(row)];
  const QColor chosen =
      ColourHook() ? ColourHook()(ColourOf(rule))
                   : QColorDialog::getColor(ColourOf(rule), this, QStringLiteral("Цвет подсветки"));
  if (!chosen.isValid()) return;
  rule.Rgb = chosen.rgb() & 0xFFFFFFu;
  FColour->setIcon(Swatch(chosen, 14));
  ShowItem(row);
  Preview();
}

QString THighlightDialog::ProblemOf(int row) const {
  const TTextPattern& pattern = FRules[static_cast<std::size_t>(row)].Pattern;
  // As a file name, a text that cannot stand on one line of the settings file.
  if (pattern.Text.contains(QLatin1Char('\n')) || pattern.Text.contains(QLatin1Char('\r')) ||
      pattern.Text.contains(QChar(0)))
    return QStringLiteral(
               "Правило %1: текст содержит перевод строки, возврат каретки или "
               "нулевой символ. Такой текст не может быть записан в настройки; "
               "исправьте его.")
        .arg(row + 1);
  const TTextMatcher matcher(pattern);
  if (!matcher.IsValid())
    return QStringLiteral(
               "Правило %1: ошибка в регулярном выражении «%2»: %3. Исправьте "
               "выражение или снимите флажок «Регулярное выражение».")
        .arg(row + 1)
        .arg(pattern.Text, matcher.Error());
  return {};
}

// ---- Trying and keeping

void THighlightDialog::Preview() {
  Highlights().SetRules(FRules);
}

void THighlightDialog::accept() {
  for (int row = 0; row < static_cast<int>(FRules.size()); ++row) {
    const QString problem = ProblemOf(row);
    if (problem.isEmpty()) continue;
    FList->setCurrentRow(row);
    AppMessageBox(problem, kTitle, QMessageBox::Warning);
    FText->setFocus();
    return;
  }
  THighlightRules kept;
  for (const THighlightRule& rule : FRules)
    if (!rule.Pattern.Text.isEmpty()) kept.push_back(rule);
  Highlights().SetRules(kept);
  QDialog::accept();
}

void THighlightDialog::reject() {
  Highlights().SetRules(FBefore);
  QDialog::reject();
}

void EditHighlights(QWidget* parent) {
  THighlightDialog dialog(parent);
  dialog.exec();
}
