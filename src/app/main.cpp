// Process entry: one copy at a time, the program's own version, the two windows
// and the message loop; capture files named on the command line open in viewers, or go
// to the copy that runs. Exit code 0 on every path.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "app/Application.h"
#include "app/CaptureFiles.h"
#include "app/TerminationSignals.h"
#include "platform/HandOver.h"
#include "platform/NamedMutex.h"
#include "platform/NativePath.h"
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

int RunWindows(std::unique_ptr<platform::TNamedMutex>& instance, const QStringList& files);

void ReadVersion() {
  AppVersion = platform::ReadProgramVersion(QApplication::applicationFilePath().toStdString());
  AppTitle = QStringLiteral("Zephyrion USB debugger %1.%2.%3")
                 .arg(AppVersion.Major)
                 .arg(AppVersion.Minor)
                 .arg(AppVersion.Release);
}

// Without its single-instance name the program cannot tell whether it runs twice; that
// is said, on the terminal and in a message box, rather than ending without a word.
int ReportNoInstanceName(int argc, char** argv) {
  const std::string folder = platform::RuntimeFolder();
  QString text;
  if (folder.empty()) {
    const std::string own = platform::PrivateStateFolder();
    text = QStringLiteral(
               "Не удалось проверить, что программа запущена в одном экземпляре: нет личной "
               "папки для её служебных файлов.\n\n"
               "Папка %1 принадлежит другому пользователю, доступна другим пользователям, "
               "является ссылкой или не может быть создана. Удалите её или задайте "
               "XDG_RUNTIME_DIR с личной папкой.")
               .arg(own.empty() ? QStringLiteral("~/.local/state/zephyrion-mutexes")
                                : platform::NativePath(QString::fromStdString(own)));
  } else {
    text = QStringLiteral("Не удалось создать служебный файл программы %1.")
               .arg(platform::NativePath(QString::fromStdString(folder + "/RadiodeskBaseMutex")));
  }
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
  TApplication app(argc, argv);
  AppMessageBox(text, QStringLiteral("Zephyrion Radiodesk"), QMessageBox::Critical);
  return 0;
}

int Run(int argc, char** argv, std::unique_ptr<platform::TNamedMutex>& instance) {
  instance = platform::TNamedMutex::Create("RadiodeskBaseMutex");
  if (!instance) return ReportNoInstanceName(argc, argv);
  // Another copy, or a sibling tool, holds the name: end silently, unless there are files
  // to hand over.
  const bool first = instance->Wait(500) == platform::TWaitResult::WaitObject0;
  if (!first && argc < 2) return 0;

  TApplication app(argc, argv);
  const QStringList files = FileArguments(QApplication::arguments());
  if (!first && files.isEmpty()) return 0;
  CloseWindowsOnTerminationSignal();
  try {
    if (!first) {
      ReadVersion();
      return HandFilesOver(files);
    }
    return RunWindows(instance, files);
  } catch (const std::exception& e) {
    ShowException(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ShowException(QString());
  }
  return 0;
}

int RunWindows(std::unique_ptr<platform::TNamedMutex>& instance, const QStringList& files) {
  ReadVersion();
  // Before the windows: a later start that comes while they are made finds it.
  std::unique_ptr<platform::THandOverListener> listener = ListenForFiles();

  std::unique_ptr<TMainForm> mainForm(new TMainForm());
  MainForm = mainForm.get();
  std::unique_ptr<TSourcesForm> sourcesForm(new TSourcesForm());
  SourcesForm = sourcesForm.get();

  MainForm->show();
  // Without a driver the main window is closing already, and the viewers with it.
  if (DriverModule) OpenCaptureFiles(files);
  // A signal that came while the window was being shown (its no-driver box waits
  // there) closed everything already; no window is left to end the event loop.
  if (!TerminationAsked()) QApplication::exec();

  // No later start may hand files to a copy that is ending.
  listener.reset();
  // The main window writes the settings as it goes; only then is the name free, so a
  // copy started at once reads them whole and cannot write stale ones over them.
  sourcesForm.reset();
  SourcesForm = nullptr;
  mainForm.reset();
  MainForm = nullptr;
  instance->Release();
  instance.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CatchTerminationSignals();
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
