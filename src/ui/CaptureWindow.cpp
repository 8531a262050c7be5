/*
 * Builds the viewer window around one opened TCaptureDocument and ties the rows, the filter field,
 * the find bar and the status line to it. OpenCaptureWindow opens the document first and makes a
 * window only when that succeeds; from then on the window owns the document. The document's
 * signals drive the status line, whose ShowProgress and ShowCounts read the document's state
 * afresh at each call. A save goes from SaveShown, which asks for a path, through SaveShownTo,
 * which refuses the source file, to the document, and its outcome comes back by saveDone. A filter
 * on the main window's events closes the viewers after it.
 */
#include "ui/CaptureWindow.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "reading/CaptureDocument.h"
#include "reading/MarksFile.h"
#include "reading/RecordScan.h"
#include "ui/CaptureView.h"
#include "ui/Dialogs.h"
#include "ui/FileDialogs.h"
#include "ui/FilterBox.h"
#include "ui/FindBar.h"
#include "ui/Globals.h"
#include "ui/SearchMenu.h"
#include "ui/ViewMenu.h"
#include "ui/MainForm.h"

namespace {

const QString kViewerTitle = QStringLiteral("Просмотр записи");
const QString kNoRecordAfter = QStringLiteral("В файле нет записей в это время или позже.");

// None gives an empty string, which blanks the task label when nothing runs. The switch has no
// default, so a compiler that checks enum switches can point out a task added without a name.
QString TaskName(TCaptureDocument::TTask task) {
  switch (task) {
    case TCaptureDocument::TTask::Index:
      return QStringLiteral("Чтение файла");
    case TCaptureDocument::TTask::Filter:
      return QStringLiteral("Фильтр");
    case TCaptureDocument::TTask::Find:
      return QStringLiteral("Подсчёт совпадений");
    case TCaptureDocument::TTask::Save:
      return QStringLiteral("Сохранение");
    case TCaptureDocument::TTask::None:
      break;
  }
  return {};
}

// Links that are not local files are left out, so an empty list tells both drag handlers that
// there is nothing here to open.
QList<QString> LocalFiles(const QMimeData* data) {
  QList<QString> files;
  if (data == nullptr || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  return files;
}

}  // namespace

TCaptureWindow::TCaptureWindow(TCaptureDocument* document, QWidget* parent)
    : QMainWindow(parent), FDoc(document) {
  // close() also deletes the window, so a pointer got from OpenCaptureWindow is good only until
  // then.
  setAttribute(Qt::WA_DeleteOnClose);
  // Takes over the ownership that OpenCaptureWindow released: the document is deleted with the
  // window.
  FDoc->setParent(this);
  const QFileInfo file(FDoc->Path());
  // One arg() call with three values fills the places in a single pass, so a file name that itself
  // holds "%2" or "%3" is shown as it is.
  setWindowTitle(QStringLiteral("%1 (%2) — %3")
                     .arg(file.fileName(), QDir::toNativeSeparators(file.absolutePath()),
                          kViewerTitle));
  setWindowFilePath(FDoc->Path());
  setAcceptDrops(true);

  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(2, 2, 2, 2);
  column->setSpacing(2);
  FView = new TCaptureView(FDoc, central);
  FFilter = new TFilterBox(FView, central);
  FFilter->setToolTip(QStringLiteral("Фильтр (Ctrl+Shift+F)"));
  FFind = new TFindBar(FView, central);
  column->addWidget(FFilter);
  column->addWidget(FView, 1);
  column->addWidget(FFind);
  setCentralWidget(central);

  FCounts = new QLabel(this);
  // Messages stand in a label of their own beside the counts: the status bar's own
  // message would hide the counts for as long as it shows.
  FNote = new QLabel(this);
  // Left to itself, a QLabel guesses whether its text is markup; a message may hold a file name
  // with such characters.
  FNote->setTextFormat(Qt::PlainText);
  // With its width ignored, a long note is cut off instead of forcing the window wider; its
  // tooltip holds the whole text.
  FNote->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  FNote->setContentsMargins(12, 0, 0, 0);
  FNoteTimer = new QTimer(this);
  FNoteTimer->setSingleShot(true);
  connect(FNoteTimer, &QTimer::timeout, this, [this] { ShowNote(QString()); });
  FTask = new QLabel(this);
  FProgress = new QProgressBar(this);
  FProgress->setRange(0, 1000);
  FProgress->setFixedWidth(160);
  FProgress->setTextVisible(false);
  FCancel = new QToolButton(this);
  FCancel->setText(QStringLiteral("Отмена"));
  FCancel->setToolTip(QStringLiteral("Прервать (Esc)"));
  connect(FCancel, &QToolButton::clicked, FDoc, &TCaptureDocument::CancelTask);
  statusBar()->addWidget(FCounts);
  statusBar()->addWidget(FNote, 1);
  statusBar()->addPermanentWidget(FTask);
  statusBar()->addPermanentWidget(FProgress);
  statusBar()->addPermanentWidget(FCancel);

  connect(FDoc, &TCaptureDocument::progressChanged, this, &TCaptureWindow::ShowProgress);
  connect(FDoc, &TCaptureDocument::recordsAdded, this, &TCaptureWindow::ShowCounts);
  connect(FDoc, &TCaptureDocument::filterDone, this, &TCaptureWindow::ShowCounts);
  // The counts are read again too, since a reopened file may have other records.
  connect(FDoc, &TCaptureDocument::reopened, this, [this](const QString& why) {
    ShowNote(why, 15000);
    ShowCounts();
  });
  // The note is set before the modal box and without a time limit, so it still stands after the
  // box is closed.
  connect(FDoc, &TCaptureDocument::failed, this, [this](const QString& message) {
    ShowNote(message);
    AppMessageBox(message, kViewerTitle, QMessageBox::Warning);
  });
  // A save that did not succeed but brings no message ends without a word to the user.
  connect(FDoc, &TCaptureDocument::saveDone, this, [this](bool ok, const QString& message) {
    if (ok)
      ShowNote(message, 10000);
    else if (!message.isEmpty())
      AppMessageBox(message, kViewerTitle, QMessageBox::Warning);
  });

  // The file's marks, kept beside it.
  FMarks = new TMarksFile(FDoc, this);
  // Connected before Load(), so that anything said while the marks are loaded reaches the note.
  connect(FMarks, &TMarksFile::said, this,
          [this](const QString& message) { ShowNote(message, 15000); });
  FMarks->Load();

  BuildMenu();
  ShowCounts();
  ShowProgress();
  // Watching starts only here, when the signals are connected and the labels they update exist.
  FDoc->SetWatching(true);
  resize(960, 640);
  // Keys go to the rows from the start, not into the filter field.
  FView->setFocus();
}

TCaptureWindow::~TCaptureWindow() = default;

// Runs after the view, the find bar and the filter field are made, as the actions are bound to
// them.
void TCaptureWindow::BuildMenu() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("Файл"));
  QAction* open = file->addAction(QStringLiteral("Открыть запись..."));
  open->setShortcut(QKeySequence::Open);
  connect(open, &QAction::triggered, this, [this] {
    if (MainForm != nullptr) {
      MainForm->mOpenClick();
      return;
    }
    // Viewers of their own, without the main window: a plain dialog.
    QFileDialog dialog(this, QStringLiteral("Открыть запись"),
                       DialogFolder({QFileInfo(FDoc->Path()).absolutePath()}),
                       QStringLiteral("Записи (*.log *.txt);;Все файлы (*)"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    ListByNamesOnly(dialog);
    if (dialog.exec() == QDialog::Accepted) OpenCaptureFiles(dialog.selectedFiles());
  });
  QAction* save = file->addAction(QStringLiteral("Сохранить как..."));
  save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  save->setToolTip(QStringLiteral("Сохранить показанные записи в файл записи"));
  // The lambda keeps triggered's own bool (checked) from being taken as SaveShown's `marked`.
  connect(save, &QAction::triggered, this, [this] { SaveShown(false); });
  QAction* saveMarked = file->addAction(QStringLiteral("Сохранить отмеченные..."));
  saveMarked->setToolTip(QStringLiteral("Сохранить в файл записи только записи с метками"));
  connect(saveMarked, &QAction::triggered, this, [this] { SaveShown(true); });
  file->addSeparator();
  QAction* close = file->addAction(QStringLiteral("Закрыть"));
  close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
  connect(close, &QAction::triggered, this, &QWidget::close);

  QMenu* edit = menuBar()->addMenu(QStringLiteral("Правка"));
  AddCopyActions(edit, FView, kViewerTitle);
  edit->addSeparator();
  AddSearchActions(edit, this, FView, FFind, FFilter);
  edit->addSeparator();
  AddGoToTimeAction(edit, FView, kViewerTitle, kNoRecordAfter);
  QAction* follow = edit->addAction(QStringLiteral("Следить за концом файла"));
  follow->setCheckable(true);
  follow->setToolTip(QStringLiteral("Показывать новые записи по мере их появления (End)"));
  // The tie goes both ways: the tick sets following, and the view clears the tick when it leaves
  // following by itself. It does not go round in circles, because setChecked emits toggled only
  // when the state changes.
  connect(follow, &QAction::toggled, FView, &TCaptureView::SetFollowing);
  connect(FView, &TCaptureView::followingChanged, follow, &QAction::setChecked);
  edit->addSeparator();
  AddMarkActions(edit, FView);
  edit->addSeparator();
  AddHighlightAction(edit, this);

  QMenu* view = menuBar()->addMenu(QStringLiteral("Вид"));
  AddTimeMenu(view, FView);
  AddNumbersAction(view, FView);
  AddTimelineAction(view, FView);
}

void TCaptureWindow::ScrollToRow(std::uint64_t row) {
  FView->ScrollToRow(row);
}

// The count of shown rows is added only under a filter. With 5000 records of which 120 pass, the
// text is "Записей: 5000, показано: 120".
void TCaptureWindow::ShowCounts() {
  const std::uint64_t records = FDoc->RecordCount();
  QString text = QStringLiteral("Записей: %1").arg(records);
  if (FDoc->FilterActive()) text += QStringLiteral(", показано: %1").arg(FDoc->RowCount());
  if (!FDoc->Indexed()) text += QStringLiteral(" (файл ещё читается)");
  FCounts->setText(text);
}

// With `ms` 0 the note stays until the next one. Stopping the timer matters then: if an untimed
// failure replaced a 10-second note after 3 seconds, the old timer would wipe it 7 seconds later.
// For a timed note, start() begins the count anew.
void TCaptureWindow::ShowNote(const QString& text, int ms) {
  FNote->setText(text);
  FNote->setToolTip(text);  // the whole of a long one
  if (ms > 0 && !text.isEmpty())
    FNoteTimer->start(ms);
  else
    FNoteTimer->stop();
}

void TCaptureWindow::ShowProgress() {
  const TCaptureDocument::TTask task = FDoc->Task();
  const bool busy = task != TCaptureDocument::TTask::None;
  FTask->setText(TaskName(task));
  // The document gives a fraction and the bar runs from 0 to 1000, so 0.375 becomes 375.
  FProgress->setValue(static_cast<int>(FDoc->Progress() * 1000));
  FTask->setVisible(busy);
  FProgress->setVisible(busy);
  // Reading the file cannot be cancelled; the window's close ends it.
  FCancel->setVisible(busy && task != TCaptureDocument::TTask::Index);
  // Also drops the "(файл ещё читается)" ending once the file is indexed.
  ShowCounts();
}

// ---- Go to a time

bool TCaptureWindow::GoToStamp(std::int64_t stampKey) {
  // A result at or past the row count means that no shown row is late enough. With no rows the
  // count is 0, so the test fails for any result. Under a filter only the shown rows are counted.
  const std::uint64_t row = FDoc->RowAtOrAfter(stampKey);
  if (row >= FDoc->RowCount()) return false;
  FView->ShowRow(row);
  return true;
}

void TCaptureWindow::GoToTime() {
  AskAndGoToTime(FView, kViewerTitle, kNoRecordAfter);
}

// ---- Save

void TCaptureWindow::SaveShown(bool marked) {
  // Checked before the dialog, so that nobody picks a name for a file with nothing to put in it.
  if (marked && FDoc->MarkedRecords().empty()) {
    AppMessageBox(QStringLiteral("Меток нет: поставьте их на нужные записи (Ctrl+M или щелчок по номеру)."),
                  kViewerTitle, QMessageBox::Information);
    return;
  }
  const QFileInfo source(FDoc->Path());
  // Only the last suffix is split off: "run.2.log" suggests "run.2-выборка.log", and "run" without
  // a suffix suggests "run-выборка.log".
  const QString suggested = source.completeBaseName() +
                            (marked ? QStringLiteral("-метки.") : QStringLiteral("-выборка.")) +
                            (source.suffix().isEmpty() ? QStringLiteral("log") : source.suffix());
  QFileDialog dialog(this, marked ? QStringLiteral("Сохранить отмеченные записи")
                                  : QStringLiteral("Сохранить показанные записи"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  ListByNamesOnly(dialog);
  // Goes round again only after a refused folder; cancelling or an accepted path leaves the
  // method.
  for (;;) {
    // Where a refused choice left the dialog is no place to start again.
    dialog.setDirectory(DialogFolder({source.absolutePath()}));
    dialog.selectFile(suggested);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString path = dialog.selectedFiles().constFirst();
    const QString folder = QFileInfo(path).absolutePath();
    if (!IsSpecialFolder(folder)) return SaveShownTo(path, marked);
    AppMessageBox(SpecialFolderText(folder), kViewerTitle, QMessageBox::Warning);
    if (!isVisible()) return;  // closed meanwhile: the program is ending
  }
}

void TCaptureWindow::SaveShownTo(const QString& path, bool marked) {
  // Canonical paths see through links and "..", so another spelling of the source is caught too.
  // They are empty for a missing file, so if the source is gone and the target is new, both sides
  // are equal; the exists() test keeps that from being refused.
  if (QFileInfo(path).canonicalFilePath() == QFileInfo(FDoc->Path()).canonicalFilePath() &&
      QFileInfo::exists(path)) {
    AppMessageBox(QStringLiteral("Нельзя сохранить записи в тот же файл, из которого они читаются."),
                  kViewerTitle, QMessageBox::Warning);
    return;
  }
  if (marked)
    FDoc->SaveMarked(path);
  else
    FDoc->SaveShown(path);
}

// ---- Closing and dropping

void TCaptureWindow::closeEvent(QCloseEvent* event) {
  // Only a save is worth a question; other tasks are cancelled without one. Ignoring the event
  // keeps the window and lets the save go on.
  if (FDoc->Task() == TCaptureDocument::TTask::Save &&
      !AppConfirm(QStringLiteral("Сохранение ещё не закончено. Прервать его и закрыть окно?"),
                  kViewerTitle)) {
    event->ignore();
    return;
  }
  FDoc->CancelTask();
  event->accept();
}

void TCaptureWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (LocalFiles(event->mimeData()).isEmpty()) return;
  // Taken as a copy whatever the source offers: a move would let it delete the file.
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void TCaptureWindow::dropEvent(QDropEvent* event) {
  const QList<QString> files = LocalFiles(event->mimeData());
  if (files.isEmpty()) return;
  // The drop event carries an action of its own, so the copy is set here again.
  event->setDropAction(Qt::CopyAction);
  event->accept();
  // After the drop has returned, so that the source is not kept waiting.
  QMetaObject::invokeMethod(this, [files] { OpenCaptureFiles(files); }, Qt::QueuedConnection);
}

// ---- Opening

namespace {

// The viewers close with the main window: the program ends when it does, as before.
class TMainWindowWatch : public QObject {
 public:
  using QObject::QObject;
  // The filter sees the close before the main window has decided on it, so the check is queued
  // until the answer is known. It returns false to let the event through, and the QPointer covers
  // a window deleted in between.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) {
      QPointer<QWidget> window = qobject_cast<QWidget*>(watched);
      QMetaObject::invokeMethod(
          this,
          [window] {
            if (window && window->isVisible()) return;  // the close was refused
            // Each viewer goes through its own closeEvent, so one with a save in hand still asks
            // and may stay open.
            for (QWidget* w : QApplication::topLevelWidgets())
              if (auto* viewer = qobject_cast<TCaptureWindow*>(w)) viewer->close();
          },
          Qt::QueuedConnection);
    }
    return false;
  }
};

// Called for every opened viewer but installs one filter per main window. The QPointer turns null
// when that window is destroyed, so a later one is watched in its turn. The filter is the window's
// child and goes with it.
void WatchMainWindow() {
  static QPointer<QWidget> watched;
  QWidget* main = MainForm;
  if (main == nullptr || watched == main) return;
  watched = main;
  main->installEventFilter(new TMainWindowWatch(main));
}

}  // namespace

// On failure the unique_ptr deletes the document; on success release() hands it to the window. The
// window gets no parent, so it stands by itself and lives until it is closed.
TCaptureWindow* OpenCaptureWindow(const QString& path) {
  auto document = std::make_unique<TCaptureDocument>();
  QString error;
  if (!document->Open(path, &error)) {
    AppMessageBox(error, kViewerTitle, QMessageBox::Warning);
    return nullptr;
  }
  auto* window = new TCaptureWindow(document.release());
  WatchMainWindow();
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}
