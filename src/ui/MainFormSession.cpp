// The main window's side of a debug session: the connect button, the end of a
// run, and closing the window while a run lasts.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "capture/CaptureFile.h"
#include "capture/DeviceText.h"
#include "capture/ReadThread.h"
#include "platform/NativePath.h"
#include "ui/Dialogs.h"
#include "ui/Globals.h"
#include "ui/MainForm.h"

void TMainForm::btnStartPollClick() {
  if (ReadProcess != nullptr) {
    FStopAsked = true;
    btnStartPoll->setText(QStringLiteral("Отключение..."));
    btnStartPoll->setEnabled(false);
    ReadProcess->Terminate();
    return;
  }
  // A session started by hand (or resumed) ends any wait for a lost one.
  FResumeSerial.clear();
  FSessionSerial = FFoundSerial;
  FStopAsked = false;
  FSessionLost = false;
  btnStartPoll->setText(QStringLiteral("Отключиться"));
  reLog->AddEvent(QStringLiteral("Сеанс начат: устройство %1, прошивка %2, категории: %3")
                      .arg(SerNum->text(), FVersion->text(), SourceNames(FSources)));
  // A capture file that cannot take records is said at once, not only with the first line.
  if (cbAutoWriteFile->isChecked() && !ProbeCaptureFile(CaptureFilePath()))
    SetStatus(QStringLiteral("Не удалось открыть файл ") + platform::NativePath(CaptureFileName()),
              true);
  ReadProcess = new TReadProcess(true, *this, this);
  ReadProcess->SetPriority(QThread::NormalPriority);
  connect(ReadProcess, &QThread::finished, this, &TMainForm::ReaderTerminated);
  ReadProcess->SetFreeOnTerminate(true);
  // The run must not start before the priority and handlers are in place.
  ReadProcess->Resume();
  cbAutoWriteFile->setEnabled(false);
  cbWriteOnlyFile->setEnabled(false);
  // The session keeps its device to its end.
  mDevice->setEnabled(false);
}

void TMainForm::ReaderTerminated() {
  // A run that ended without being asked to (its device failed under it) is a
  // sign of a lost device even where no device notice comes: look.
  if (ReadProcess != nullptr && !ReadProcess->Terminated()) FCheckAfterRun = true;
  const bool lost = !FStopAsked && !FCloseAfterRun &&
                    (FSessionLost || (ReadProcess != nullptr && ReadProcess->DeviceFailed()));
  reLog->AddEvent(lost ? QStringLiteral("Сеанс прерван: связь с устройством потеряна")
                       : QStringLiteral("Сеанс остановлен"));
  if (lost && mResume->isChecked() && !FSessionSerial.empty()) {
    FResumeSerial = FSessionSerial;
    reLog->AddLine(QStringLiteral("Связь с устройством %1 потеряна: сеанс возобновится, когда оно "
                                  "снова будет найдено")
                       .arg(DecodeDeviceText(FResumeSerial.data(), FResumeSerial.size())));
    // The reader saw the loss first: the device is looked for again rather than
    // probed, so that a device back at its place is known by its serial number.
    if (FLink.FDeviceFound != 0 && FLink.FDeviceIndex >= 0) {
      FLink.FDeviceFound = 0;
      FLink.FDeviceIndex = -1;
      ShowDisconnected();
      FCheckAfterRun = true;
    }
  }
  btnStartPoll->setText(QStringLiteral("Подключится"));
  btnStartPoll->setEnabled(true);
  ReadProcess = nullptr;
  mDevice->setEnabled(true);
  cbAutoWriteFile->setEnabled(true);
  cbWriteOnlyFile->setEnabled(cbAutoWriteFile->isChecked());
  if (FCheckAfterRun) {
    FCheckAfterRun = false;
    CheckDevice();
  }
  if (FCloseAfterRun) {
    FCloseAfterRun = false;
    close();
  }
}

void TMainForm::RequestReaderStop() {
  if (ReadProcess != nullptr) ReadProcess->Terminate();
}

void TMainForm::StepFailed(const QString& message) {
  ShowException(message);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // The reader uses the device link and this window until its run has ended, so
  // the window closes only then: the stop is asked for (the stop exchange and the
  // close follow, and every delivered line reaches the capture file), and the end
  // of the run closes the window. Meanwhile the hand-overs are served as ever.
  if (ReadProcess != nullptr) {
    event->ignore();
    FCloseAfterRun = true;
    FStopAsked = true;
    btnStartPoll->setText(QStringLiteral("Отключение..."));
    btnStartPoll->setEnabled(false);
    ReadProcess->Terminate();
    return;
  }
  reLog->Flush();
  QMainWindow::closeEvent(event);
}

void TMainForm::WaitForReaderEnd() {
  if (ReadProcess == nullptr) return;
  FStopAsked = true;
  ReadProcess->Terminate();
  // ReaderTerminated clears ReadProcess; it may already be waiting in the queue,
  // so look rather than wait for a signal.
  QEventLoop loop;
  QTimer look;
  look.setInterval(10);
  connect(&look, &QTimer::timeout, &loop, [&loop] {
    if (ReadProcess == nullptr) loop.quit();
  });
  look.start();
  if (ReadProcess != nullptr) loop.exec();
}

void TMainForm::mResumeClick(bool on) {
  if (!on) FResumeSerial.clear();
}

void TMainForm::ResumeIfWaited() {
  if (FResumeSerial.empty() || ReadProcess != nullptr) return;
  const QString waited = DecodeDeviceText(FResumeSerial.data(), FResumeSerial.size());
  if (FFoundSerial != FResumeSerial) {
    reLog->AddLine(QStringLiteral("Найдено другое устройство (%1): сеанс не возобновлён, "
                                  "ожидается %2")
                       .arg(DecodeDeviceText(FFoundSerial.data(), FFoundSerial.size()), waited));
    return;
  }
  FResumeSerial.clear();
  reLog->AddLine(QStringLiteral("Устройство %1 снова подключено: сеанс возобновлён").arg(waited));
  reLog->AddEvent(QStringLiteral("Сеанс возобновлён: устройство %1 снова подключено").arg(waited));
  // Not inside the presence check that found it, which holds the check mutex.
  QTimer::singleShot(0, this, [this] {
    if (ReadProcess == nullptr && FLink.FDeviceFound != 0 && btnStartPoll->isEnabled())
      btnStartPollClick();
  });
}
