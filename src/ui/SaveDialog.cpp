#include "ui/SaveDialog.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

#include "ui/Dialogs.h"
#include "ui/FileDialogs.h"
#include "ui/Globals.h"

namespace {
std::function<bool(TSaveDialog&)> gExecuteHook;

// "caption|*.a;*.b|..." as the dialog's name filters. The caption is shown as it
// stands; the patterns go in a trailing group that the dialog hides.
QStringList NameFilters(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList result;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    if (patterns == QLatin1String("*.*")) patterns = QStringLiteral("*");  // every file here
    result << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
  }
  return result;
}

// A name with a line break or a zero character cannot stand on one line of the
// settings file, and a zero character would cut the path short.
bool IsUsableName(const QString& name) {
  return !name.contains(QLatin1Char('\r')) && !name.contains(QLatin1Char('\n')) &&
         !name.contains(QChar(0));
}
}  // namespace

bool TSaveDialog::Execute(QWidget* parent) {
  const QString previous = FileName;
  for (;;) {
    if (!(gExecuteHook ? gExecuteHook(*this) : RunDialog(parent))) {
      FileName = previous;
      return false;
    }
    const QString folder = QFileInfo(FileName).absolutePath();
    if (!IsUsableName(FileName)) {
      AppMessageBox(QStringLiteral("Имя файла содержит перевод строки, возврат каретки или "
                                   "нулевой символ. С таким именем файл не может быть "
                                   "записан в настройки. Выберите другое имя."),
                    AppTitle, QMessageBox::Warning);
    } else if (IsSpecialFolder(folder)) {
      // Kept, it would be where every later dialog opens.
      AppMessageBox(SpecialFolderText(folder), AppTitle, QMessageBox::Warning);
    } else {
      return true;
    }
    FileName = previous;
    if (gExecuteHook) return false;  // a test answers once
    // Closed meanwhile (the program is ending): nothing to ask again for.
    if (parent != nullptr && !parent->isVisible()) return false;
  }
}

bool TSaveDialog::RunDialog(QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOptions(QFileDialog::DontConfirmOverwrite | QFileDialog::HideNameFilterDetails |
                    QFileDialog::DontUseNativeDialog);
  dialog.setNameFilters(NameFilters(Filter));
  dialog.setDefaultSuffix(DefaultExt);
  ListByNamesOnly(dialog);
  dialog.setDirectory(StartFolder());
  if (!FileName.isEmpty()) dialog.selectFile(QFileInfo(FileName).fileName());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  FileName = dialog.selectedFiles().constFirst();
  return true;
}

QString TSaveDialog::StartFolder() const {
  return DialogFolder({FileName.isEmpty() ? QString() : QFileInfo(FileName).absolutePath()});
}

std::string TSaveDialog::Path() const {
  if (!FPathBytes.empty() && FileName == FPathShown) return FPathBytes;
  // UTF-8, as every file name inside the program (Qt's encodeName would give Windows'
  // ANSI code page there).
  return FileName.toStdString();
}

void TSaveDialog::SetPath(const std::string& bytes) {
  FPathBytes = bytes;
  FPathShown = QString::fromStdString(bytes);
  FileName = FPathShown;
}

void TSaveDialog::SetExecuteHook(std::function<bool(TSaveDialog&)> hook) {
  gExecuteHook = std::move(hook);
}
