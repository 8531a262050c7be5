#include "app/CaptureFiles.h"

#include <QApplication>
#include <QDir>
#include <cstdio>
#include <string>

#include "platform/HandOver.h"
#include "ui/MainForm.h"

QStringList FileArguments(const QStringList& arguments) {
  QStringList files;
  const QDir current = QDir::current();
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (!arguments[i].isEmpty()) files << current.absoluteFilePath(arguments[i]);
  }
  return files;
}

std::unique_ptr<platform::THandOverListener> ListenForFiles() {
  std::string error;
  auto listener = platform::THandOverListener::Listen(kOpenChannelName, &error);
  if (!listener) {
    // Not worth a box: the program works as ever, and a later start opens its files itself.
    const QString text = QStringLiteral("Файлы следующих запусков не будут приниматься: %1")
                             .arg(QString::fromStdString(error));
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    return nullptr;
  }
  QObject::connect(listener.get(), &platform::THandOverListener::filesArrived, listener.get(),
                   [](const QStringList& paths) { OpenCaptureFiles(paths); });
  return listener;
}

int HandFilesOver(const QStringList& files) {
  const qsizetype taken = platform::HandOver(kOpenChannelName, files, kHandOverWaitMs);
  if (taken == files.size()) return 0;
  OpenCaptureFiles(files.mid(taken));
  // When nothing opened (each failure was told) there is nothing to wait for.
  for (const QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible()) {
      QApplication::exec();
      break;
    }
  }
  return 0;
}
