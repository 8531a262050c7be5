/*
 * Builds a dialog with one check box per entry of the source table and keeps its parts in place as
 * the window is resized. The constructor sets everything at design coordinates and registers the
 * group and buttons with the anchor layout, which each resize applies again. Box states outlive a
 * showing, so the caller sets them before exec() and reads them after mrOk.
 */
#include "ui/SourcesForm.h"

#include <QKeyEvent>
#include <QResizeEvent>

#include "protocol/MessageSources.h"

namespace {
constexpr QSize kDesignClient(428, 257);
}

TSourcesForm::TSourcesForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Источники сообщений"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  setSizeGripEnabled(true);
  QFont font(QStringLiteral("Tahoma"), 8);
  setFont(font);

  // resizeEvent uses this without a null check, so it must exist before any resize can be
  // delivered.
  FAnchors = std::make_unique<TAnchorLayout>(kDesignClient);
  GroupBox1 = new QGroupBox(QStringLiteral("Источники отладочных сообщений"), this);
  FAnchors->Add(GroupBox1, {6, 7, 416, 213}, akLeft | akTop | akRight | akBottom);
  btnOk = new QPushButton(QStringLiteral("ОК"), this);
  FAnchors->Add(btnOk, {218, 228, 75, 25}, akRight | akBottom);
  btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
  FAnchors->Add(btnCancel, {345, 228, 75, 25}, akRight | akBottom);
  // A push button in a QDialog is auto-default unless told otherwise, and Enter could then press
  // it.
  for (QPushButton* b : {btnOk, btnCancel}) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  connect(btnOk, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });

  // Three columns of ten, filled row by row, captions from the source table.
  for (const TMessageSource& source : kMessageSources) {
    const int n = source.CheckBox;
    // Box 5 gets row (5 + 2) / 3 = 2 and column 4 % 3 + 1 = 2, hence x = 148 and y = 34 inside the
    // group.
    const int row = (n + 2) / 3;
    const int column = (n - 1) % 3 + 1;
    auto* box = new QCheckBox(QString::fromLatin1(source.Key), GroupBox1);
    box->setObjectName(QStringLiteral("cb%1").arg(n));
    box->setGeometry(8 + 140 * (column - 1), 15 + 19 * (row - 1), 97, 17);
    // at() throws for a number outside 1 to 30.
    FBoxes.at(static_cast<std::size_t>(n - 1)) = box;
  }
  setTabOrder(btnOk, btnCancel);
  // Tab goes from the buttons to the boxes by number, whatever the order of the table.
  QWidget* previous = btnCancel;
  for (QCheckBox* box : FBoxes) {
    setTabOrder(previous, box);
    previous = box;
  }
  resize(kDesignClient);
  move(0, 0);
}

TSourcesForm::~TSourcesForm() = default;

void TSourcesForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  FAnchors->Apply(event->size());
}

void TSourcesForm::keyPressEvent(QKeyEvent* event) {
  // Neither button is the default or the cancel button: Enter and Esc do nothing.
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return ||
      event->key() == Qt::Key_Enter) {
    // Accepted here, Esc never reaches QDialog's handler, which would reject the dialog.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}
