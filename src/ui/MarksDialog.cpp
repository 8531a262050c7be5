/*
 * Lists a document's marks in a table and turns clicks and edits there into calls on that document
 * and its view. The document holds the marks: edits and removals go to it, and its marksChanged
 * signal runs Refill, which builds the rows anew. Each row carries its record index in the number
 * cell, and the handlers pass on that index, not the row or the number shown. The view is borrowed
 * and has to exist whenever a handler runs.
 */
#include "ui/MarksDialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "capture/DeviceText.h"
#include "ui/CaptureView.h"

namespace {
enum TColumn { kNumber, kTime, kLine, kNote, kColumns };
constexpr int kRecordRole = Qt::UserRole + 1;
}  // namespace

TMarksDialog::TMarksDialog(TCaptureView* view, QWidget* parent) : QDialog(parent), FView(view) {
  setWindowTitle(QStringLiteral("Метки"));
  FTable = new QTableWidget(0, kColumns, this);
  FTable->setHorizontalHeaderLabels({QStringLiteral("Номер"), QStringLiteral("Время"),
                                     QStringLiteral("Строка"), QStringLiteral("Заметка")});
  FTable->verticalHeader()->hide();
  FTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  FTable->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::AnyKeyPressed);
  FTable->horizontalHeader()->setStretchLastSection(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  QPushButton* go = buttons->addButton(QStringLiteral("Перейти"), QDialogButtonBox::ActionRole);
  QPushButton* remove = buttons->addButton(QStringLiteral("Снять метку"), QDialogButtonBox::ActionRole);
  connect(go, &QPushButton::clicked, this, &TMarksDialog::GoToSelected);
  connect(remove, &QPushButton::clicked, this, &TMarksDialog::RemoveSelected);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // A double click on a note edits it; anywhere else it goes to the row.
  connect(FTable, &QTableWidget::cellDoubleClicked, this, [this](int, int column) {
    if (column != kNote) GoToSelected();
  });
  connect(FTable, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    // Placing items in Refill raises itemChanged too; without the flag, notes just read would be
    // written back to the document.
    if (FFilling || item->column() != kNote) return;
    const auto record = FTable->item(item->row(), kNumber)->data(kRecordRole).toULongLong();
    QString note = item->text();
    // Each break character becomes one space, so "a\r\nb" ends up with two spaces between the
    // letters.
    note.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    FView->Document()->SetMarkNote(record, note);
  });
  connect(FView->Document(), &TCaptureDocument::marksChanged, this, &TMarksDialog::Refill);
  auto* column = new QVBoxLayout(this);
  column->addWidget(FTable);
  column->addWidget(buttons);
  resize(720, 360);
  Refill();
}

void TMarksDialog::Refill() {
  FFilling = true;
  TCaptureDocument* doc = FView->Document();
  const std::vector<std::uint64_t> marks = doc->MarkedRecords();
  FTable->setRowCount(static_cast<int>(marks.size()));
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const std::uint64_t record = marks[i];
    QString time;
    QString line;
    // If nothing comes back for the record, the row is still listed, with time and line empty.
    for (const TCaptureRow& row : doc->ReadRecords(record, 1)) {
      if (row.HasStamp())
        time = QString::fromLatin1(row.Bytes.data(), static_cast<qsizetype>(row.StampLength) - 1);
      // Capping the start at the size keeps the subtraction below from wrapping around. With 1000
      // bytes and a start of 24, 400 are decoded; with 100 bytes, 76.
      const std::size_t start = std::min(row.LineStart(), row.Bytes.size());
      line = DecodeDeviceText(row.Bytes.data() + start, std::min<std::size_t>(row.Bytes.size() - start, 400));
    }
    const auto fixed = [](const QString& text) {
      auto* item = new QTableWidgetItem(text);
      // Not editable, so a double click here opens no editor and is left to GoToSelected.
      item->setFlags(item->flags() & ~Qt::ItemIsEditable);
      return item;
    };
    // The number shown counts dropped records and starts at 1: with 1000 dropped, record 4 reads
    // 1005, while the role keeps 4.
    QTableWidgetItem* number = fixed(QString::number(doc->DroppedRecords() + record + 1));
    number->setData(kRecordRole, QVariant::fromValue<qulonglong>(record));
    FTable->setItem(static_cast<int>(i), kNumber, number);
    FTable->setItem(static_cast<int>(i), kTime, fixed(time));
    FTable->setItem(static_cast<int>(i), kLine, fixed(line));
    FTable->setItem(static_cast<int>(i), kNote, new QTableWidgetItem(doc->MarkNote(record)));
  }
  FTable->resizeColumnsToContents();
  FFilling = false;
}

void TMarksDialog::GoToSelected() {
  const int row = FTable->currentRow();
  if (row < 0) return;
  const auto record = FTable->item(row, kNumber)->data(kRecordRole).toULongLong();
  TCaptureDocument* doc = FView->Document();
  const std::uint64_t shown = doc->RowOfRecord(record);
  // Under a filter that hides it, the nearest shown row after it.
  if (shown < doc->RowCount()) FView->ShowRow(shown);
}

void TMarksDialog::RemoveSelected() {
  const int row = FTable->currentRow();
  if (row < 0) return;
  const auto record = FTable->item(row, kNumber)->data(kRecordRole).toULongLong();
  // A listed record is marked, so toggling clears it; its row goes when marksChanged brings on
  // Refill.
  FView->Document()->ToggleMark(record);
}
