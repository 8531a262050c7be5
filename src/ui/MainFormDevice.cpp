// The main window's side of the device: search, version read and the presence
// check that runs at start and on every device-change notice.
#include <QColor>
#include <QFontMetrics>
#include <QVariant>

#include "capture/DeviceText.h"
#include "protocol/VersionQuery.h"
#include "ui/Colors.h"
#include "ui/Globals.h"
#include "ui/MainForm.h"

namespace {

// Sets a panel's caption, narrowing its font where the substitute font is wider
// than the one the panel was drawn for, so that a serial number is never cut.
void SetPanelCaption(QLabel* panel, const QString& text) {
  QVariant design = panel->property("designPointSize");
  if (!design.isValid()) {
    design = panel->font().pointSizeF();
    panel->setProperty("designPointSize", design);
  }
  QFont font = panel->font();
  font.setPointSizeF(design.toDouble());
  const int room = panel->contentsRect().width() - 2;
  while (font.pointSizeF() > 6 && QFontMetrics(font).horizontalAdvance(text) > room) {
    font.setPointSizeF(font.pointSizeF() - 0.5);
  }
  panel->setFont(font);
  panel->setText(text);
}
}  // namespace

bool TMainForm::FindDevice() {
  std::string serial;
  if (!FLink.FindDevice(serial)) return false;
  FFoundSerial = serial;
  SetPanelCaption(SerNum, DecodeDeviceText(serial.data(), serial.size()));
  SetTextColor(SerNum, clWindowText);
  return true;
}

bool TMainForm::ReadFirmwareVersion() {
  if (!QueryFirmwareVersion(FLink, FFirmware)) return false;
  const std::string shown = FFirmware.Format();
  SetPanelCaption(FVersion, DecodeDeviceText(shown.data(), shown.size()));
  SetTextColor(FVersion, clWindowText);
  return true;
}

void TMainForm::initTimerTimer() {
  initTimer->stop();
  CheckDevice();
}

void TMainForm::btnFindDevClick() {
  if (!FindDevice()) return;
  FLink.FDeviceFound = 1;
  if (ReadFirmwareVersion()) {
    ShowConnected();
    ResumeIfWaited();
  } else {
    SetStatus(QStringLiteral("Ошибка чтения версии прошивки"), true);
  }
}

void TMainForm::CheckDevice() {
  // Without a bound driver there is nothing to ask: change nothing.
  if (!DriverModule || FLink.Driver() == nullptr) return;
  if (!FDevChangeMutex) return;
  const platform::TWaitResult wait = FDevChangeMutex->Wait(2000);
  if (wait == platform::TWaitResult::WaitAbandoned) {
    // Ours now, but its last owner died mid-check: skip this one and let the next run.
    FDevChangeMutex->Release();
    return;
  }
  if (wait != platform::TWaitResult::WaitObject0) return;

  if (FLink.FDeviceFound == 0 || FLink.FDeviceIndex < 0) {
    if (cbAutoFind->isChecked()) {
      if (FindDevice()) {
        FLink.FDeviceFound = 1;
        if (ReadFirmwareVersion()) {
          ShowConnected();
          ResumeIfWaited();
        } else {
          SetStatus(QStringLiteral("Ошибка чтения версии прошивки"), true);
        }
      } else if (ReadProcess != nullptr) {
        // An ended run may still hold the device it lost: look again once it is gone.
        FCheckAfterRun = true;
      }
    }
  } else if (ReadProcess != nullptr) {
    // A session holds the device: only the status of the held handle is asked.
    // While the run opens or closes the device there is no handle to ask, and the
    // notice is looked at again as soon as the run has ended.
    const bool held = FLink.FDeviceHandle.load() != nullptr;
    if (!FLink.QueryStatusOfHeldDevice()) {
      FSessionLost = true;
      RequestReaderStop();
      FLink.FDeviceFound = 0;
      FLink.FDeviceIndex = -1;
      ShowDisconnected();
    } else if (!held || FLink.FDeviceHandle.load() == nullptr) {
      FCheckAfterRun = true;
    }
  } else if (OpenDevice()) {
    CloseDevice();
  } else {
    FLink.FDeviceFound = 0;
    FLink.FDeviceIndex = -1;
    ShowDisconnected();
  }
  FDevChangeMutex->Release();
}
