// The main window's save-file dialog. One dialog serves the capture file and the
// log export; its current file name is the capture file's path at all times.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string>

class TSaveDialog {
 public:
  // Filter in the pairs "caption|patterns|caption|patterns".
  QString Filter = QStringLiteral("Текстовые файлы (*.txt;*.log)|*.txt;*.log|Все файлы (*.*)|*.*");
  QString DefaultExt = QStringLiteral("txt");
  // The current file name as shown. Where the name came as bytes (SetPath) and
  // has not changed since, Path() gives those bytes back unchanged, even where
  // they are no valid text.
  QString FileName;
  std::string Path() const;
  void SetPath(const std::string& bytes);

  // Shows the dialog modally; on confirmation FileName takes the chosen path. A
  // name with a line break or a zero character, or one in a special folder
  // (ui/FileDialogs.h), is refused with a message.
  bool Execute(QWidget* parent);
  // Where the dialog opens: the current file's folder when it is a regular one, else
  // the home folder, as for a folder that is gone.
  QString StartFolder() const;

  // Tests answer the dialog with this instead of a window: return false to cancel,
  // or set the name and return true.
  static void SetExecuteHook(std::function<bool(TSaveDialog&)> hook);

 private:
  bool RunDialog(QWidget* parent);

  std::string FPathBytes;
  QString FPathShown;
};
