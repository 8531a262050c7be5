#include "ui/FileDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeDatabase>

#include "platform/NativePath.h"
#include "platform/RegularFolder.h"

namespace {

// Qt's provider with the file's contents left out: a type is what the name says
// (`MatchExtension`), and its icon the type's. Folders, links and device nodes are
// Qt's own answers, which look at the entry and never read it.
class TNameIconProvider final : public QFileIconProvider {
 public:
  using QFileIconProvider::icon;
  QIcon icon(const QFileInfo& info) const override {
    if (!info.isFile()) return QFileIconProvider::icon(info);
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    QIcon themed = QIcon::fromTheme(type.iconName());
    if (themed.isNull()) themed = QIcon::fromTheme(type.genericIconName());
    return themed.isNull() ? QFileIconProvider::icon(File) : themed;
  }
  QString type(const QFileInfo& info) const override {
    if (!info.isFile()) return QFileIconProvider::type(info);
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    return type.comment().isEmpty() ? type.name() : type.comment();
  }
};

}  // namespace

bool IsRegularFolder(const QString& folder) {
  return !folder.isEmpty() && platform::IsRegularFolder(folder.toStdString());
}

bool IsSpecialFolder(const QString& folder) {
  return QFileInfo(folder).isDir() && !IsRegularFolder(folder);
}

QString DialogFolder(std::initializer_list<QString> folders) {
  for (const QString& folder : folders)
    if (IsRegularFolder(folder)) return folder;
  return QDir::homePath();
}

void ListByNamesOnly(QFileDialog& dialog) {
  // For the life of the process: the lister thread of a dialog being closed may still ask.
  static QFileIconProvider* const provider = new TNameIconProvider();
  dialog.setIconProvider(provider);
}

QString SpecialFolderText(const QString& folder) {
  return QStringLiteral(
             "Папка «%1» — служебная папка системы, а не папка с файлами: файл в ней не может "
             "быть ни записан, ни запомнен. Выберите другую папку.")
      .arg(platform::NativePath(folder));
}
