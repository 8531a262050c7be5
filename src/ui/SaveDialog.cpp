#include "ui/SaveDialog.h"

#include <QFileDialog>
#include <QFileInfo>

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
}  // namespace

bool TSaveDialog::Execute(QWidget* parent) {
  if (gExecuteHook) return gExecuteHook(*this);
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOptions(QFileDialog::DontConfirmOverwrite | QFileDialog::HideNameFilterDetails |
                    QFileDialog::DontUseNativeDialog);
  dialog.setNameFilters(NameFilters(Filter));
  dialog.setDefaultSuffix(DefaultExt);
  if (!FileName.isEmpty()) {
    const QFileInfo current(FileName);
    dialog.setDirectory(current.absolutePath());
    dialog.selectFile(current.fileName());
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  FileName = dialog.selectedFiles().constFirst();
  return true;
}

void TSaveDialog::SetExecuteHook(std::function<bool(TSaveDialog&)> hook) {
  gExecuteHook = std::move(hook);
}
