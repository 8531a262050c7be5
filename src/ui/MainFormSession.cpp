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

namespace {
// Long enough for a push in progress (30 source changes at 500 ms) and the stop
// exchange; past it the process ends anyway.
constexpr int kCloseWaitMs = 20000;
}  // namespace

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
  btnStartPoll->setText(QStringLiteral("Подключится"));
  btnStartPoll->setEnabled(true);
  ReadProcess = nullptr;
  cbAutoWriteFile->setEnabled(true);
  cbWriteOnlyFile->setEnabled(cbAutoWriteFile->isChecked());
}

void TMainForm::RequestReaderStop() {
  if (ReadProcess != nullptr) ReadProcess->Terminate();
}

void TMainForm::StepFailed(const QString& message) {
  ShowException(message);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // Let a running session stop the device's output and close it, serving its
  // hand-overs meanwhile, so that every delivered line is in the capture file.
  if (ReadProcess != nullptr) {
    ReadProcess->Terminate();
    // The run's end is reported by ReaderTerminated, which clears ReadProcess; it
    // may already be waiting in the queue, so look rather than wait for a signal.
    QEventLoop loop;
    QTimer look;
    look.setInterval(10);
    connect(&look, &QTimer::timeout, &loop, [&loop] {
      if (ReadProcess == nullptr) loop.quit();
    });
    look.start();
    QTimer::singleShot(kCloseWaitMs, &loop, &QEventLoop::quit);
    loop.exec();
  }
  reLog->Flush();
  QMainWindow::closeEvent(event);
}
