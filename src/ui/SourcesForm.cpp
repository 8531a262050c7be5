#include "ui/SourcesForm.h"

#include <QKeyEvent>
#include <QResizeEvent>
#include <algorithm>

#include "protocol/MessageSources.h"

namespace {
constexpr QSize kDesignClient(428, 257);
// The first row's top in the group box as designed: just under a Tahoma 8 pt caption.
constexpr int kDesignFirstRow = 15;
constexpr int kRowStep = 19;
constexpr int kColumnStep = 140;
}  // namespace

TSourcesForm::TSourcesForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Источники сообщений"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  // The frame is sizeable; a grip of its own would stand on "Отмена" in the corner.
  setSizeGripEnabled(false);
  QFont font(QStringLiteral("Tahoma"), 8);
  setFont(font);

  FAnchors = std::make_unique<TAnchorLayout>(kDesignClient);
  GroupBox1 = new QGroupBox(QStringLiteral("Источники отладочных сообщений"), this);
  FAnchors->Add(GroupBox1, {6, 7, 416, 213}, akLeft | akTop | akRight | akBottom);
  btnOk = new QPushButton(QStringLiteral("ОК"), this);
  FAnchors->Add(btnOk, {218, 228, 75, 25}, akRight | akBottom);
  btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
  FAnchors->Add(btnCancel, {345, 228, 75, 25}, akRight | akBottom);
  // In the free corner of the button row, under the group box's left edge.
  btnAll = new QPushButton(QStringLiteral("Выбрать все"), this);
  FAnchors->Add(btnAll, {6, 228, 80, 25}, akLeft | akBottom);
  btnNone = new QPushButton(QStringLiteral("Снять все"), this);
  FAnchors->Add(btnNone, {92, 228, 80, 25}, akLeft | akBottom);
  for (QPushButton* b : {btnOk, btnCancel, btnAll, btnNone}) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  connect(btnOk, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  connect(btnAll, &QPushButton::clicked, this, [this] { CheckAll(true); });
  connect(btnNone, &QPushButton::clicked, this, [this] { CheckAll(false); });

  // Three columns of ten, filled row by row, captions from the source table.
  for (const TMessageSource& source : kMessageSources) {
    const int n = source.CheckBox;
    auto* box = new QCheckBox(QString::fromLatin1(source.Key), GroupBox1);
    box->setObjectName(QStringLiteral("cb%1").arg(n));
    FBoxes.at(static_cast<std::size_t>(n - 1)) = box;
  }
  GroupBox1->ensurePolished();  // the style's caption height is known from here
  PlaceBoxes();
  // The designed order first; the two helpers after the last box.
  setTabOrder(btnOk, btnCancel);
  QWidget* previous = btnCancel;
  for (QCheckBox* box : FBoxes) {
    setTabOrder(previous, box);
    previous = box;
  }
  setTabOrder(previous, btnAll);
  setTabOrder(btnAll, btnNone);
  resize(kDesignClient);
  move(0, 0);
}

TSourcesForm::~TSourcesForm() = default;

void TSourcesForm::PlaceBoxes() {
  // The design puts the first row right under a Tahoma caption. A style whose caption
  // (or frame) takes more room moves the rows down by the difference, so that no box
  // lies on the frame or the caption; the rows keep their spacing.
  const int down = std::max(0, GroupBox1->contentsRect().top() - kDesignFirstRow);
  for (std::size_t i = 0; i < FBoxes.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    const int row = (n + 2) / 3;
    const int column = (n - 1) % 3 + 1;
    // 97 wide as drawn for Tahoma; a wider fallback font gets what its caption needs,
    // short of the next column.
    const int width = std::clamp(FBoxes[i]->sizeHint().width(), 97, kColumnStep - 4);
    FBoxes[i]->setGeometry(8 + kColumnStep * (column - 1),
                           kDesignFirstRow + down + kRowStep * (row - 1), width, 17);
  }
}

void TSourcesForm::CheckAll(bool checked) {
  for (QCheckBox* box : FBoxes) box->setChecked(checked);
}

void TSourcesForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  FAnchors->Apply(event->size());
}

void TSourcesForm::showEvent(QShowEvent* event) {
  PlaceBoxes();  // the style or the font may have changed since
  QDialog::showEvent(event);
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
