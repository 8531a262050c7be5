// "Выбор устройства": the attached Zephyrion devices with their serial numbers and
// descriptions, the one in use marked; the choice is the device the search prefers from
// then on. The list follows plug and unplug while it is open.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "device/DeviceList.h"

class QDialogButtonBox;
class QLabel;
class QTreeWidget;

class TDeviceChooser : public QDialog {
  Q_OBJECT
 public:
  explicit TDeviceChooser(QWidget* parent);

  // Lists the devices; the row of `selected` is current when it is listed, else the row
  // of `inUse`, else the first. On a later call the current row's device stays current
  // while it is listed.
  void SetDevices(const std::vector<TListedDevice>& devices, const std::string& selected,
                  const std::string& inUse);
  // The serial number of the current row; empty when none is.
  std::string ChosenSerial() const;

  // Shows the dialog modally; true when a device was chosen.
  bool Execute();
  // Tests answer the dialog with this instead of its own loop: it gets the filled
  // dialog and returns whether it was accepted (after making a row current, if it likes).
  static void SetExecuteHook(std::function<bool(TDeviceChooser&)> hook);

  QTreeWidget* List() const { return FList; }
  QLabel* Note() const { return FNote; }

 private:
  void Select(const std::string& serial);

  QLabel* FNote;
  QTreeWidget* FList;
  QDialogButtonBox* FButtons;
  std::vector<TListedDevice> FDevices;
  bool FFilled = false;
};
