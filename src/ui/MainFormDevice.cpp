// The main window's side of the device: search, version read and the presence
// check that runs at start and on every device-change notice.
#include <QColor>
#include <QFontMetrics>
#include <QVariant>
#include <algorithm>

#include "capture/DeviceText.h"
#include "platform/DeviceNotifier.h"
#include "protocol/VersionQuery.h"
#include "ui/Colors.h"
#include "ui/DeviceChooser.h"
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
  FLink.SetPreferredSerial(WantedSerial());
  std::string serial;
  const bool found = FLink.FindDevice(serial);
  FDeviceCount = FLink.MatchCount();
  if (!found) return false;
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
  // Among several of ours the user says which; cancelling searches nothing. A session
  // still ending keeps its device, and the search takes what it would take.
  if (ReadProcess == nullptr) {
    const std::vector<TListedDevice> listed = FLink.ListDevices();
    if (listed.size() > 1 && !ChooseDevice(listed)) return;
    if (ReadProcess != nullptr) return;  // resumed while the list was open
  }
  if (!FindDevice()) return;
  TakeFoundDevice();
}

void TMainForm::TakeFoundDevice() {
  FLink.FDeviceFound = 1;
  if (ReadFirmwareVersion()) {
    ShowConnected();
    ResumeIfWaited();
  } else {
    SetStatus(QStringLiteral("Ошибка чтения версии прошивки"), true);
  }
}

void TMainForm::TakeDevice() {
  // From the disconnected display, so that nothing of the device let go stays shown.
  FLink.FDeviceFound = 0;
  FLink.FDeviceIndex = -1;
  ShowDisconnected();
  if (FindDevice()) TakeFoundDevice();
}

const std::string& TMainForm::WantedSerial() const {
  return FResumeSerial.empty() ? FPreferredSerial : FResumeSerial;
}

std::string TMainForm::InUseSerial() const {
  return FLink.FDeviceFound != 0 && FLink.FDeviceIndex >= 0 ? FFoundSerial : std::string();
}

QString TMainForm::ConnectedText() const {
  QString connected = QStringLiteral("Устройство подключено");
  if (FDeviceCount < 2 || FFoundSerial.empty()) return connected;
  return QStringLiteral("%1: %2 (одно из %3)")
      .arg(connected, DecodeDeviceText(FFoundSerial.data(), FFoundSerial.size()))
      .arg(FDeviceCount);
}

void TMainForm::FollowAttachedDevices(const std::vector<TListedDevice>& listed) {
  const std::string& wanted = WantedSerial();
  const bool wantedBack =
      !wanted.empty() && wanted != FFoundSerial &&
      std::any_of(listed.begin(), listed.end(),
                  [&](const TListedDevice& device) { return device.Serial == wanted; });
  if (wantedBack) {
    TakeDevice();
    return;
  }
  const int count = static_cast<int>(listed.size());
  if (count == FDeviceCount) return;
  FDeviceCount = count;
  if (FConnectedShown) {
    SetStatus(ConnectedText(), false);
    FConnectedShown = true;
  }
}

bool TMainForm::ChooseDevice(const std::vector<TListedDevice>& listed) {
  TDeviceChooser chooser(this);
  chooser.SetDevices(listed, WantedSerial(), InUseSerial());
  // The presence check runs first on a notice (connected before), so the list shows
  // what it left in use.
  connect(FNotifier, &platform::TDeviceNotifier::deviceChanged, &chooser,
          [this, &chooser] { chooser.SetDevices(FLink.ListDevices(), {}, InUseSerial()); });
  if (!chooser.Execute()) return false;
  const std::string chosen = chooser.ChosenSerial();
  if (!FResumeSerial.empty() && chosen != FResumeSerial) {
    // The user took another device: the lost session's is no longer waited for.
    reLog->AddLine(QStringLiteral("Выбрано устройство %1: сеанс устройства %2 не возобновится")
                       .arg(DecodeDeviceText(chosen.data(), chosen.size()),
                            DecodeDeviceText(FResumeSerial.data(), FResumeSerial.size())));
    FResumeSerial.clear();
  }
  FPreferredSerial = chosen;
  return true;
}

void TMainForm::mDeviceClick() {
  if (ReadProcess != nullptr) return;
  if (!ChooseDevice(FLink.ListDevices())) return;
  // A session resumed while the list was open keeps its device; the choice waits for
  // the next search.
  if (ReadProcess != nullptr) return;
  if (InUseSerial() != FPreferredSerial) TakeDevice();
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
        TakeFoundDevice();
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
  } else {
    // Another of ours plugged in before the idle device moves it down the driver's list:
    // the probe opens it where it is listed now, known by its serial number.
    const std::vector<TListedDevice> listed = FLink.ListDevices();
    for (const TListedDevice& device : listed) {
      if (device.Serial == FFoundSerial) {
        FLink.FDeviceIndex = device.Index;
        break;
      }
    }
    if (OpenDevice()) {
      CloseDevice();
      FollowAttachedDevices(listed);
    } else {
      FLink.FDeviceFound = 0;
      FLink.FDeviceIndex = -1;
      ShowDisconnected();
    }
  }
  FDevChangeMutex->Release();
}
