// The main window's settings: read once at the first show, written once at the end.
#include "settings/ProfileFile.h"
#include "settings/Settings.h"
#include "ui/Dialogs.h"
#include "ui/MainForm.h"

void TMainForm::LoadSettings() {
  const TProfileFile ini(SettingsFilePath(FExeDir));
  const TSettingsValues values = ReadSettingsValues(ini);

  FPlacement = values.Placement;
  cbAutoFind->setChecked(values.AutoFind);
  // Restoring the box must not ask for a file.
  ConnectAutoWriteHandler(false);
  cbAutoWriteFile->setChecked(values.AutoWrite);
  ConnectAutoWriteHandler(true);
  cbWriteOnlyFile->setChecked(values.FileOnly);
  SaveDialog.FileName = QString::fromStdString(values.LastFile);
  if (SaveDialog.FileName.isEmpty()) cbAutoWriteFile->setChecked(false);
  FSources = values.Sources;
}

void TMainForm::SaveSettings() {
  TProfileFile ini(SettingsFilePath(FExeDir));
  const bool moved = FormTop() != FSavedTop || FormLeft() != FSavedLeft ||
                     FormWidth() != FSavedWidth || FormHeight() != FSavedHeight;
  if (moved) FPlacement = FormatPlacement(FormTop(), FormLeft(), FormWidth(), FormHeight());

  TSettingsValues values;
  values.Placement = FPlacement;
  values.AutoFind = cbAutoFind->isChecked();
  values.AutoWrite = cbAutoWriteFile->isChecked();
  values.FileOnly = cbWriteOnlyFile->isChecked();
  values.LastFile = SaveDialog.FileName.toStdString();
  values.Sources = FSources;
  const TSaveResult result = SaveSettingsValues(ini, values, moved);
  if (!result.Ok) ShowException(QString::fromStdString(result.Message));
}
