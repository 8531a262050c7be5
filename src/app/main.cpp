// Process entry: one copy at a time, the program's own version, the two windows
// and the message loop. Exit code 0 on every path.
#include <cstdio>
#include <exception>
#include <memory>

#include "app/Application.h"
#include "platform/NamedMutex.h"
#include "platform/ProgramVersion.h"
#include "ui/Dialogs.h"
#include "ui/Globals.h"
#include "ui/MainForm.h"
#include "ui/SourcesForm.h"

namespace {

void ShowEscapedException(const QString& message) {
  if (QApplication::instance() != nullptr) {
    ShowException(message);
  } else {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  }
}

int RunWindows(std::unique_ptr<platform::TNamedMutex>& instance);

int Run(int argc, char** argv, std::unique_ptr<platform::TNamedMutex>& instance) {
  instance = platform::TNamedMutex::Create("RadiodeskBaseMutex");
  // Another copy, or a sibling tool, holds the name: end silently.
  if (!instance || instance->Wait(500) != platform::TWaitResult::WaitObject0) return 0;

  TApplication app(argc, argv);
  try {
    return RunWindows(instance);
  } catch (const std::exception& e) {
    ShowException(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ShowException(QString());
  }
  return 0;
}

int RunWindows(std::unique_ptr<platform::TNamedMutex>& instance) {
  AppVersion = platform::ReadProgramVersion(QApplication::applicationFilePath().toStdString());

  std::unique_ptr<TMainForm> mainForm(new TMainForm());
  MainForm = mainForm.get();
  std::unique_ptr<TSourcesForm> sourcesForm(new TSourcesForm());
  SourcesForm = sourcesForm.get();

  MainForm->show();
  QApplication::exec();

  instance->Release();
  instance.reset();
  // The forms go last, as the process ends: the main window writes the settings
  // after the single-instance name is free again.
  sourcesForm.reset();
  SourcesForm = nullptr;
  mainForm.reset();
  MainForm = nullptr;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<platform::TNamedMutex> instance;
  try {
    return Run(argc, argv, instance);
  } catch (const std::exception& e) {
    ShowEscapedException(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ShowEscapedException(QString());
  }
  return 0;
}
