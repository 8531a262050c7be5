// The presence suites' program: a main window in a program folder of its own, with the
// driver beside it and the settings file written before the show.
#pragma once

#include <QtTest>
#include <memory>

#include "../support/DeviceBed.h"
#include "../support/UiFixture.h"
#include "ui/Globals.h"
#include "ui/MainForm.h"
#include "ui/SourcesForm.h"

inline zsim_device_status SimStatus(int dev) { return devbed::Status(dev); }

class TSimProgram {
 public:
  // A fresh simulator with no device, and a folder holding the driver.
  bool Prepare() {
    devbed::Bed();  // the devices announce themselves to the window
    devbed::Reset();
    FDir = std::make_unique<QTemporaryDir>();
    FDialogs = std::make_unique<TDialogRecorder>();
    FSources = std::make_unique<TSourcesForm>();
    SourcesForm = FSources.get();
    AppVersion = {1, 1, 0};
    return FDir->isValid() && QFile::link(QString::fromStdString(devbed::DriverLibrary()),
                                          FDir->filePath(QStringLiteral("libftd2xx.so")));
  }

  TMainForm& Show(const QByteArray& settings) {
    WriteFile(FDir->filePath(QStringLiteral("Zelkora.ini")), settings);
    FForm = std::make_unique<TMainForm>();
    MainForm = FForm.get();
    FForm->ProgramPath = ProgramFolder(*FDir);
    FForm->show();
    return *FForm;
  }

  // Closing waits for a running session to stop the device and close it.
  void Close() {
    if (FForm) FForm->close();
    FForm.reset();
    MainForm = nullptr;
    FSources.reset();
    SourcesForm = nullptr;
    FDialogs.reset();
  }

  TDialogRecorder& Dialogs() { return *FDialogs; }

 private:
  std::unique_ptr<QTemporaryDir> FDir;
  std::unique_ptr<TDialogRecorder> FDialogs;
  std::unique_ptr<TSourcesForm> FSources;
  std::unique_ptr<TMainForm> FForm;
};

inline const QByteArray kAutoFindOn = QByteArrayLiteral("[COMMON]\nAutoFind=1\n");
