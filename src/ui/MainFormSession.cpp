// The main window's side of a debug session: the connect button, the end of a
// run, and closing the window while a run lasts.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "capture/ReadThread.h"
#include "ui/Dialogs.h"
#include "ui/Globals.h"
#include "ui/MainForm.h"

void TMainForm::btnStartPollClick() {
  if (ReadProcess != nullptr) {
    btnStartPoll->setText(QStringLiteral("Отключение..."));
    btnStartPoll->setEnabled(false);
    ReadProcess->Terminate();
    return;
  }
  btnStartPoll->setText(QStringLiteral("Отключиться"));
  ReadProcess = new TReadProcess(true, *this, this);
  ReadProcess->SetPriority(QThread::NormalPriority);
  connect(ReadProcess, &QThread::finished, this, &TMainForm::ReaderTerminated);
  ReadProcess->SetFreeOnTerminate(true);
  // The run must not start before the priority and handlers are in place.
  ReadProcess->Resume();
  cbAutoWriteFile->setEnabled(false);
  cbWriteOnlyFile->setEnabled(false);
}

void TMainForm::ReaderTerminated() {
  // A run that ended without being asked to (its device failed under it) is a
  // sign of a lost device even where no device notice comes: look.
  if (ReadProcess != nullptr && !ReadProcess->Terminated()) FCheckAfterRun = true;
  btnStartPoll->setText(QStringLiteral("Подключится"));
  btnStartPoll->setEnabled(true);
  ReadProcess = nullptr;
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
