// The main window: the device's serial number and firmware version, the status
// line, the log view, the session and search commands, the capture-file options
// and the menu. It owns the device link, the firmware record and the source set.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QMargins>
#include <QRect>
#include <QMainWindow>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "capture/ReadThread.h"
#include "device/DeviceLink.h"
#include "device/DeviceList.h"
#include "platform/NamedMutex.h"
#include "protocol/FirmwareVersion.h"
#include "protocol/MessageSources.h"
#include "ui/Anchors.h"
#include "ui/FilterBox.h"
#include "ui/FindBar.h"
#include "ui/LogView.h"
#include "ui/SaveDialog.h"

class QAction;
class TCaptureLabel;
class QMimeData;
namespace platform {
class TDeviceNotifier;
}

class TMainForm : public QMainWindow, public TSessionHost {
  Q_OBJECT
 public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // The client area the controls are drawn for, under the menu bar.
  static constexpr QSize kDesignClient{552, 396};

  // Controls, by their given names.
  QLabel* Label2 = nullptr;
  QLabel* SerNum = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* FVersion = nullptr;
  QPushButton* btnFindDev = nullptr;
  QCheckBox* cbAutoFind = nullptr;
  TLogView* reLog = nullptr;
  QPushButton* btnClear = nullptr;
  QPushButton* btnSaveToFile = nullptr;
  QPushButton* btnStartPoll = nullptr;
  QCheckBox* cbAutoWriteFile = nullptr;
  QCheckBox* cbWriteOnlyFile = nullptr;
  QLabel* lblStatus = nullptr;
  // The capture file and what was written to it, while automatic saving is on.
  TCaptureLabel* lblCapture = nullptr;
  // Working with the stream: the find bar under the log view (Ctrl+F), the filter
  // field and the pause of the view's following.
  TFindBar* FindBar = nullptr;
  TFilterBox* edFilter = nullptr;
  QPushButton* btnPause = nullptr;
  QTimer* initTimer = nullptr;
  QAction* N1 = nullptr;
  QAction* mOpen = nullptr;  // "Открыть запись...", Ctrl+O
  QAction* mExit = nullptr;
  QAction* N2 = nullptr;
  QAction* mSource = nullptr;
  QAction* mDevice = nullptr;  // "Выбор устройства...", which of our devices to take
  QAction* mResume = nullptr;  // resume a session lost with its device (checkable)
  QAction* mCaptureMs = nullptr;  // the capture file's stamps with milliseconds (checkable)
  QAction* mFind = nullptr;      // Ctrl+F
  QAction* mFindNext = nullptr;  // F3
  QAction* mFindPrevious = nullptr;  // Shift+F3
  QAction* mPause = nullptr;     // the view's pause, as btnPause
  QAction* mGoToTime = nullptr;  // Ctrl+G
  QAction* mEventsFiltered = nullptr;  // a filter keeps the session's events (checkable)
  QAction* mHighlight = nullptr;       // "Подсветка...", the colour rules
  QAction* N8 = nullptr;
  QAction* N9 = nullptr;
  TSaveDialog SaveDialog;

  // Display operations.
  void SetStatus(const QString& text, bool error);
  void ShowConnected();
  void ShowDisconnected();

  // Handlers.
  void FormShow();
  void FormDestroy();
  void initTimerTimer();
  void btnClearClick();
  void btnSaveToFileClick();
  // Writes every line of the log to `path` as rich text, in the background, with
  // progress and Cancel.
  void ExportLog(const QString& path);
  // Asks for a time and shows the first line at or after it.
  void GoToTime();
  void btnStartPollClick();
  void btnFindDevClick();
  void cbAutoWriteFileClick(QObject* sender);
  void mSourceClick();
  // Lets the user choose among the attached devices and takes the one chosen; not while
  // a session runs (the entry is disabled then).
  void mDeviceClick();
  // Asks for capture files and opens each in its viewer.
  void mOpenClick();
  void ReaderTerminated();
  void CheckDevice();
  // Asks the running session, if any, to stop.
  void RequestReaderStop();
  // Asks the running session, if any, to stop and serves its hand-overs until it
  // has ended.
  void WaitForReaderEnd();

  // Device-link operations; the search also shows the serial number.
  bool FindDevice();
  bool OpenDevice() { return FLink.OpenDevice(); }
  void CloseDevice() { FLink.CloseDevice(); }
  bool ReadFirmwareVersion();

  // Settings.
  void LoadSettings();
  void SaveSettings();

  // Window placement in the form's terms: the outer frame's top, left, width, height.
  int FormTop() const;
  int FormLeft() const;
  int FormWidth() const;
  int FormHeight() const;
  // Places the outer frame; a placement that does not fit the screen is brought
  // onto it. Until the window manager has framed the window, the frame is taken as
  // empty and the placement is applied again once the frame is known.
  void SetFormPlacement(int top, int left, int width, int height);
  // True once the window's frame is known and the placement stands on it.
  bool PlacementSettled() const { return FFrameKnown; }

  // Where the program's files are looked for (set by FormShow, overridable in tests).
  std::string ProgramPath;

  // The folder the open dialog starts in: where a capture was last opened from, kept in
  // the settings. Empty: none yet.
  QString FOpenFolder;
  // Tests answer the open dialog with this instead of a window: it gets the folder the
  // dialog would start in and returns the files chosen (none: cancelled).
  static void SetOpenDialogHook(std::function<QStringList(const QString& folder)> hook);
  // The files a drag carries when it may be dropped here: local files only, else none.
  static QStringList DroppedFiles(const QMimeData* data);

  TDeviceLink FLink;  // FDevicePrefix, FDeviceFound, FDeviceIndex, FDeviceHandle
  std::unique_ptr<platform::TNamedMutex> FDevChangeMutex;
  TFirmwareVersion FFirmware;
  std::int32_t FSavedTop = 0;
  std::int32_t FSavedLeft = 0;
  std::int32_t FSavedWidth = 0;
  std::int32_t FSavedHeight = 0;
  std::string FExeDir;
  std::string FPlacement;
  TSourceSet FSources{};

  // The device the user chose, taken when it is attached among several (settings). The
  // serial numbers are the driver's bytes.
  std::string FPreferredSerial;
  // How many of our devices the last search or probe listed.
  int FDeviceCount = 0;
  // Resume after replug.
  std::string FFoundSerial;    // what the last successful search found
  std::string FSessionSerial;  // the running (or last) session's device
  std::string FResumeSerial;   // a session lost with this device waits for it; empty: none

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Capture files dropped on the window open in viewers; nothing else is taken.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

  // The session's view of the window.
  TDeviceLink& SessionLink() override { return FLink; }
  const TSourceSet& SessionSources() override { return FSources; }
  void AddLogLine(const QString& line) override { reLog->AddLine(line); }
  void AddDeviceLine(const char* line, std::size_t length) override {
    reLog->AddDeviceLine(line, length);
  }
  void SessionEvent(const QString& text) override { reLog->AddEvent(text); }
  bool WriteOnlyFile() override { return cbWriteOnlyFile->isChecked(); }
  bool AutoWriteFile() override { return cbAutoWriteFile->isChecked(); }
  QString CaptureFileName() override { return SaveDialog.FileName; }
  std::string CaptureFilePath() override { return SaveDialog.Path(); }
  TStampForm CaptureStampForm() override {
    return mCaptureMs->isChecked() ? TStampForm::Milliseconds : TStampForm::Seconds;
  }
  void StepFailed(const QString& message) override;
  TCaptureTally* CaptureTally() override { return &FCaptureTally; }

 private:
  void BuildControls();
  void BuildMenu();
  // The children that take drops of their own (the text fields) leave files to the window.
  void TakeFileDrops();
  QString OpenDialogFolder() const;
  // A found device ready for a session: starts the session that waits for it, if any.
  void ResumeIfWaited();
  // The search found a device: marked found, its version read, and the display says so.
  void TakeFoundDevice();
  // Lets go of the device in use, if any, and searches again, as for a device unknown.
  void TakeDevice();
  // After a probe of the idle device, with our devices listed just before it: takes the
  // preferred device when it has come back, and keeps the status line's count true.
  void FollowAttachedDevices(const std::vector<TListedDevice>& listed);
  // The serial number the search is to prefer: that of a lost session waiting for its
  // device, else the user's choice.
  const std::string& WantedSerial() const;
  // The serial number of the device known now, empty when none is.
  std::string InUseSerial() const;
  // Offers the listed devices; true, with FPreferredSerial set, when one was chosen.
  bool ChooseDevice(const std::vector<TListedDevice>& listed);
  // "Устройство подключено", naming the device when several of ours are attached.
  QString ConnectedText() const;
  void mResumeClick(bool on);
  void ConnectAutoWriteHandler(bool attached);
  // Places the controls for the client size; an open find bar takes the bottom of
  // the log view's place.
  void PlaceControls(QSize client);
  // The capture line (MainFormCapture.cpp): built with the controls, placed at the
  // bottom of the log's place while automatic saving is on.
  void BuildCaptureLabel(QWidget* client);
  void PlaceCaptureLabel();
  void UpdateMinimumSize();
  void WatchFrame();
  void FrameMayHaveChanged();
  bool eventFilter(QObject* watched, QEvent* event) override;

  std::unique_ptr<TAnchorLayout> FAnchors;
  // What the line sink wrote to the capture file, across sessions, for lblCapture.
  TCaptureTally FCaptureTally;
  platform::TDeviceNotifier* FNotifier = nullptr;
  bool FShown = false;
  // The settings file could not be read whole: the user was told at the start, and
  // the end leaves the file as it is rather than lose its text.
  bool FSettingsUnread = false;
  // The status line holds ShowConnected's text, which a change of the device count renews.
  bool FConnectedShown = false;
  // A device notice that a running session kept from being looked at.
  bool FCheckAfterRun = false;
  // The running session was asked to stop by the user or by closing the window.
  bool FStopAsked = false;
  // The presence check found the running session's device gone.
  bool FSessionLost = false;
  // The window was closed during a session: it closes when the run has ended.
  bool FCloseAfterRun = false;
  // The frame the window manager gave the window; empty until it is known.
  QMargins FFrame;
  bool FFrameKnown = false;
  QRect FWantedFrame;  // an outer placement to apply again once the frame is known
};

// Opens each file in a viewer window of its own, in front, the last one active; a file
// that cannot be opened is reported by the viewer. The one way in for the open command, a
// drop, the command line and the files a later start hands over.
void OpenCaptureFiles(const QStringList& paths);
