// Opening capture files from the main window: the "Открыть запись..." command and files
// dropped on the window. Each file opens in a viewer of its own; nothing here touches the
// device or a running session, whose hand-overs go on being served meanwhile.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "ui/CaptureWindow.h"
#include "ui/FileDialogs.h"
#include "ui/MainForm.h"

namespace {

std::function<QStringList(const QString&)> gOpenDialogHook;

// A folder name that can stand on one line of the settings file.
bool IsStorable(const QString& folder) {
  return !folder.contains(QLatin1Char('\r')) && !folder.contains(QLatin1Char('\n')) &&
         !folder.contains(QChar(0));
}

// The files of a drag that may be dropped, with the drop taken as a copy: a source that
// proposed a move must never remove the file because we took it. None: refused.
QStringList TakeDrop(QDropEvent* event) {
  const QStringList files = TMainForm::DroppedFiles(event->mimeData());
  const Qt::DropActions possible = event->possibleActions();
  const Qt::DropAction action = (possible & Qt::CopyAction)   ? Qt::CopyAction
                                : (possible & Qt::LinkAction) ? Qt::LinkAction
                                                              : Qt::IgnoreAction;
  if (files.isEmpty() || action == Qt::IgnoreAction) {
    event->ignore();
    return {};
  }
  event->setDropAction(action);
  event->accept();
  return files;
}

// The viewers open once the drop has returned: a box about a file that cannot be opened
// must not keep the drag's source waiting for the end of its drop.
void OpenAfterDrop(QObject* context, const QStringList& files) {
  QMetaObject::invokeMethod(
      context, [files] { OpenCaptureFiles(files); }, Qt::QueuedConnection);
}

// A text field would take dropped files as text (their names); files go to the window,
// every other drag stays the field's own.
class TFileDropFilter : public QObject {
 public:
  explicit TFileDropFilter(QObject* parent) : QObject(parent) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
      return QObject::eventFilter(watched, event);
    auto* drop = static_cast<QDropEvent*>(event);
    if (TMainForm::DroppedFiles(drop->mimeData()).isEmpty()) return false;
    const QStringList files = TakeDrop(drop);
    if (type == QEvent::Drop && !files.isEmpty()) OpenAfterDrop(parent(), files);
    return true;
  }
};

}  // namespace

void OpenCaptureFiles(const QStringList& paths) {
  for (const QString& path : paths) OpenCaptureWindow(path);
}

void TMainForm::SetOpenDialogHook(std::function<QStringList(const QString& folder)> hook) {
  gOpenDialogHook = std::move(hook);
}

QStringList TMainForm::DroppedFiles(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return {};
  QStringList files;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile() || url.toLocalFile().isEmpty()) return {};
    files << url.toLocalFile();
  }
  return files;
}

void TMainForm::TakeFileDrops() {
  setAcceptDrops(true);
  auto* filter = new TFileDropFilter(this);
  for (QWidget* child : findChildren<QWidget*>()) {
    if (child->acceptDrops()) child->installEventFilter(filter);
  }
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  TakeDrop(event);
}

void TMainForm::dragMoveEvent(QDragMoveEvent* event) {
  TakeDrop(event);
}

void TMainForm::dropEvent(QDropEvent* event) {
  const QStringList files = TakeDrop(event);
  if (!files.isEmpty()) OpenAfterDrop(this, files);
}

QString TMainForm::OpenDialogFolder() const {
  const QString capture =
      SaveDialog.FileName.isEmpty() ? QString() : QFileInfo(SaveDialog.FileName).absolutePath();
  return DialogFolder({FOpenFolder, capture});
}

void TMainForm::mOpenClick() {
  const QString folder = OpenDialogFolder();
  QStringList files;
  if (gOpenDialogHook) {
    files = gOpenDialogHook(folder);
  } else {
    QFileDialog dialog(this, QStringLiteral("Открыть запись"), folder);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    // The system's own dialog where there is one; Qt's, where it stands in, makes,
    // renames and removes nothing.
    dialog.setOption(QFileDialog::ReadOnly);
    ListByNamesOnly(dialog);
    dialog.setNameFilters(
        {QStringLiteral("Записи (*.log *.txt)"), QStringLiteral("Все файлы (*)")});
    if (dialog.exec() == QDialog::Accepted) files = dialog.selectedFiles();
  }
  if (files.isEmpty()) return;
  const QString chosen = QFileInfo(files.constFirst()).absolutePath();
  // A special folder is never kept: the next dialog would open there.
  if (IsStorable(chosen) && IsRegularFolder(chosen)) FOpenFolder = chosen;
  OpenCaptureFiles(files);
}
