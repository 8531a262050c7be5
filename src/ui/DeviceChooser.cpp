/*
 * Lets the user pick one of the attached devices from a list and gives back its serial number.
 * SetDevices fills FDevices and the tree in the same order, and that shared order is what lets
 * Select and ChosenSerial go between a serial and its row. The list may be filled again while the
 * dialog is open; the current device is then found by serial, not by row. The tree must therefore
 * not be sorted or changed apart from FDevices.
 */
#include "ui/DeviceChooser.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "capture/DeviceText.h"

namespace {

// kColumns comes last and so is the number of columns, 3; a new column goes before it.
enum TColumn { kSerial, kDescription, kState, kColumns };

// Shared by all choosers and kept until it is set again; an empty function means the real dialog.
std::function<bool(TDeviceChooser&)> gExecuteHook;

// For display only: serials are compared and returned as their raw bytes.
QString Decoded(const std::string& bytes) {
  return DecodeDeviceText(bytes.data(), bytes.size());
}

}  // namespace

TDeviceChooser::TDeviceChooser(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Выбор устройства"));
  FNote = new QLabel(this);
  FNote->setTextFormat(Qt::PlainText);
  FNote->setWordWrap(true);
  FList = new QTreeWidget(this);
  FList->setColumnCount(kColumns);
  FList->setHeaderLabels(
      {QStringLiteral("Номер"), QStringLiteral("Описание"), QStringLiteral("Состояние")});
  FList->setRootIsDecorated(false);
  FList->setItemsExpandable(false);
  FList->setAllColumnsShowFocus(true);
  FList->setSelectionMode(QAbstractItemView::SingleSelection);
  FList->header()->setStretchLastSection(true);
  FButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  FButtons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Выбрать"));
  FButtons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
  connect(FButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(FButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(FList, &QTreeWidget::itemActivated, this, [this] { accept(); });
  // Clearing the list leaves no current row, which turns the button off until a row is current
  // again.
  connect(FList, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
    FButtons->button(QDialogButtonBox::Ok)->setEnabled(current != nullptr);
  });
  auto* column = new QVBoxLayout(this);
  column->addWidget(FNote);
  column->addWidget(FList);
  column->addWidget(FButtons);
  resize(480, 240);
}

// The current serial is read before anything is replaced, because ChosenSerial needs the old rows
// and the old FDevices together.
void TDeviceChooser::SetDevices(const std::vector<TListedDevice>& devices,
                                const std::string& selected, const std::string& inUse) {
  // A list filled before follows the user's current row, not the one first offered.
  const std::string keep = FFilled && FList->currentItem() != nullptr ? ChosenSerial() : selected;
  FFilled = true;
  FDevices = devices;
  FList->clear();
  for (const TListedDevice& device : devices) {
    auto* item = new QTreeWidgetItem(FList);
    item->setText(kSerial, Decoded(device.Serial));
    item->setText(kDescription, Decoded(device.Description));
    // An empty `inUse` means none is in use; without the test, a device with an empty serial would
    // be marked.
    if (!inUse.empty() && device.Serial == inUse)
      item->setText(kState, QStringLiteral("используется"));
  }
  for (int c = 0; c < kColumns; ++c) FList->resizeColumnToContents(c);
  FNote->setText(devices.empty()
                     ? QStringLiteral("Не найдено ни одного устройства Zephyrion.")
                     : QStringLiteral("Выберите устройство для работы. Программа будет брать "
                                      "его и при следующих запусках, когда оно подключено."));
  // Turned off first; the change of current row below turns it on again, so it stays off for an
  // empty list.
  FButtons->button(QDialogButtonBox::Ok)->setEnabled(false);
  // Say A, B and C were listed with B current, and B is unplugged: C becomes current if it is in
  // use, otherwise A, the first row.
  Select(keep);
  if (FList->currentItem() == nullptr) Select(inUse);
  if (FList->currentItem() == nullptr && FList->topLevelItemCount() > 0)
    FList->setCurrentItem(FList->topLevelItem(0));
}

// When nothing matches, the current row stays as it was, and SetDevices relies on that to try its
// next choice. Of equal serials the first is taken.
void TDeviceChooser::Select(const std::string& serial) {
  if (serial.empty()) return;
  for (std::size_t i = 0; i < FDevices.size(); ++i) {
    if (FDevices[i].Serial == serial) {
      FList->setCurrentItem(FList->topLevelItem(static_cast<int>(i)));
      return;
    }
  }
}

// Without a current item the index is -1, which gives the empty string.
std::string TDeviceChooser::ChosenSerial() const {
  const int row = FList->indexOfTopLevelItem(FList->currentItem());
  if (row < 0 || static_cast<std::size_t>(row) >= FDevices.size()) return {};
  return FDevices[static_cast<std::size_t>(row)].Serial;
}

bool TDeviceChooser::Execute() {
  // Accepting is not enough: a row with an empty serial counts as no choice, under the hook as
  // well.
  if (gExecuteHook) return gExecuteHook(*this) && !ChosenSerial().empty();
  return exec() == QDialog::Accepted && !ChosenSerial().empty();
}

void TDeviceChooser::SetExecuteHook(std::function<bool(TDeviceChooser&)> hook) {
  gExecuteHook = std::move(hook);
}
