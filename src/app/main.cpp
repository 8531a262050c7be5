// Process entry: one copy at a time, the program's own version, the two windows
// and the message loop. Exit code 0 on every path.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "app/Application.h"
#include "app/TerminationSignals.h"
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
                                : QString::fromStdString(own));
  } else {
    text = QStringLiteral("Не удалось создать служебный файл программы %1/RadiodeskBaseMutex.")
               .arg(QString::fromStdString(folder));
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
  // Another copy, or a sibling tool, holds the name: end silently.
  if (instance->Wait(500) != platform::TWaitResult::WaitObject0) return 0;

  TApplication app(argc, argv);
  CloseWindowsOnTerminationSignal();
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
  // A signal that came while the window was being shown (its no-driver box waits
  // there) closed everything already; no window is left to end the event loop.
  if (!TerminationAsked()) QApplication::exec();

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
