// The main window's settings: read once at the first show, written once at the end.
#include <QStringList>
#include <exception>

#include "platform/NativePath.h"
#include "settings/ProfileFile.h"
#include "settings/Settings.h"
#include "ui/Dialogs.h"
#include "ui/FileDialogs.h"
#include "ui/Globals.h"
#include "ui/Highlights.h"
#include "ui/MainForm.h"

// Copies the stored values into the controls and fields that SaveSettings later collects them
// from, so a setting kept on both sides has to be handled in both methods.
void TMainForm::LoadSettings() {
  const TProfileFile ini(SettingsFilePath(FExeDir));
  const TSettingsValues values = ReadSettingsValues(ini);
  const bool unread = ini.State() == TProfileFile::TState::Unreadable;
  // Kept beyond this call: SaveSettings returns at once while it is set, so the defaults in use
  // now never replace a file that could not be read.
  FSettingsUnread = unread;

  FPlacement = values.Placement;
  cbAutoFind->setChecked(values.AutoFind);
  // Restoring the box must not ask for a file.
  ConnectAutoWriteHandler(false);
  cbAutoWriteFile->setChecked(values.AutoWrite);
  ConnectAutoWriteHandler(true);
  cbWriteOnlyFile->setChecked(values.FileOnly);
  SaveDialog.SetPath(values.LastFile);
  // Has to follow SetPath: automatic saving without a file name is switched off, whatever the
  // stored box said.
  if (SaveDialog.FileName.isEmpty()) cbAutoWriteFile->setChecked(false);
  FSources = values.Sources;
  mResume->setChecked(values.ResumeAfterReplug);
  mCaptureMs->setChecked(values.CaptureMs);
  // The number is kept even outside 0 to 2. A stored 7 leaves the view's time column as it was,
  // and SaveSettings writes back 7 unless the field has changed meanwhile.
  ViewTimeShown = values.TimeColumn;
  if (ViewTimeShown >= 0 && ViewTimeShown <= 2)
    reLog->SetTimeShown(static_cast<TCaptureView::TTimeShown>(ViewTimeShown));
  ViewTimeline = values.Timeline;
  reLog->SetTimelineShown(ViewTimeline);
  // Megabytes to bytes: 64 becomes 67108864. Widening before the shift keeps 4096 and more from
  // overflowing 32 bits.
  reLog->Log().SetBudget(static_cast<std::uint64_t>(values.SessionLogMB) << 20);
  FOpenFolder = QString::fromStdString(values.OpenFolder);
  FPreferredSerial = values.PreferredDevice;
  // One kept by an earlier version is let go of; one that is gone may come back.
  if (IsSpecialFolder(FOpenFolder)) FOpenFolder.clear();
  Highlights().SetRules(values.Highlights);

  // Told last, when the controls already hold the values the message speaks of.
  if (unread) {
    AppMessageBox(QStringLiteral("Не удалось прочитать файл настроек\n%1\n\n"
                                 "Программа работает с настройками по умолчанию; "
                                 "при выходе файл не будет изменён.")
                      .arg(platform::NativePath(QString::fromStdString(ini.FileName()))),
                  QStringLiteral("Zephyrion Radiodesk"), QMessageBox::Warning);
  }
}

void TMainForm::SaveSettings() {
  if (FSettingsUnread) return;
  // Runs from the window's destructor: nothing may escape it.
  try {
    TProfileFile ini(SettingsFilePath(FExeDir));
    // A frame still where it was saved leaves FPlacement as loaded, so its text goes back
    // unchanged. With a saved left of 100 and a current one of 140, all four numbers are formatted
    // anew.
    const bool moved = FormTop() != FSavedTop || FormLeft() != FSavedLeft ||
                       FormWidth() != FSavedWidth || FormHeight() != FSavedHeight;
    if (moved) FPlacement = FormatPlacement(FormTop(), FormLeft(), FormWidth(), FormHeight());

    TSettingsValues values;
    values.Placement = FPlacement;
    values.AutoFind = cbAutoFind->isChecked();
    values.AutoWrite = cbAutoWriteFile->isChecked();
    values.FileOnly = cbWriteOnlyFile->isChecked();
    values.LastFile = SaveDialog.Path();
    values.Sources = FSources;
    values.ResumeAfterReplug = mResume->isChecked();
    values.CaptureMs = mCaptureMs->isChecked();
    values.TimeColumn = ViewTimeShown;
    values.Timeline = ViewTimeline;
    values.OpenFolder = FOpenFolder.toStdString();
    values.PreferredDevice = FPreferredSerial;
    values.Highlights = Highlights().Rules();
    // At most one box follows: a message comes first, worded more fully when the file is in use,
    // and refused keys are reported only when there is no message.
    const TSaveResult result = SaveSettingsValues(ini, values, moved);
    if (!result.Message.empty() && result.InUse) {
      ShowException(QString::fromStdString(result.Message) +
                    QStringLiteral("\n\nФайл настроек открыт другой программой, и заменить его "
                                   "нельзя. Его прежнее содержимое не изменено; чтобы настройки "
                                   "сохранялись, закройте файл в той программе."));
    } else if (!result.Message.empty()) {
      ShowException(QString::fromStdString(result.Message));
    } else if (!result.RefusedKeys.empty()) {
      // All refused keys are joined into one box rather than shown one by one.
      QStringList keys;
      for (const std::string& key : result.RefusedKeys) keys << QString::fromStdString(key);
      ShowException(QStringLiteral("Параметр %1 не записан в %2: значение содержит перевод "
                                   "строки или нулевой байт.")
                        .arg(keys.join(QStringLiteral(", ")),
                             platform::NativePath(QString::fromStdString(ini.FileName()))));
    }
  } catch (const std::exception& e) {
    // The exception's text is a byte string, decoded here in the system's local encoding, unlike
    // the UTF-8 results above.
    ShowException(QString::fromLocal8Bit(e.what()));
  }
}
