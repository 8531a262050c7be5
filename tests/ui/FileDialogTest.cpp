// The program's file dialogs: they open only in a regular folder (a special one such as
// /proc, or one that is gone, gives the home folder), a file chosen in a special folder is
// refused, and the dialogs list a folder without reading the files in it.
#include <QAbstractFileIconProvider>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QMimeDatabase>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "../support/UiFixture.h"
#include "ui/CaptureWindow.h"
#include "ui/Globals.h"
#include "ui/SaveDialog.h"

namespace {

// What a dialog showed: where it opened, and the type it gave a file in that folder.
struct TShown {
  QString Folder;
  QString Type;
};

// Answers the next file dialog that comes up modal: notes what it shows, then `answer`
// (cancel, unless told otherwise).
void WhenDialogShows(const QString& listed, TShown* shown,
                     std::function<void(QFileDialog&)> answer = {}) {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, timer, [=] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    shown->Folder = dialog->directory().absolutePath();
    if (!listed.isEmpty() && dialog->iconProvider() != nullptr)
      shown->Type = dialog->iconProvider()->type(QFileInfo(listed));
    if (answer)
      answer(*dialog);
    else
      dialog->reject();
  });
  timer->start(20);
}

// Linux's /proc (under Wine the Linux root is a drive of Windows', on which it is a folder
// like any other).
bool HaveProc() {
  return QSysInfo::kernelType() == QLatin1String("linux") &&
         QFileInfo(QStringLiteral("/proc/self")).isDir();
}

}  // namespace

class FileDialogTest : public QObject {
  Q_OBJECT

  QTemporaryDir FDir;
  // A file whose name says nothing and whose first bytes say PDF: its type, read from the
  // file, is not the one its name gives.
  QString FBait;

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(FDir.isValid());
    FBait = FDir.filePath(QStringLiteral("bait"));
    WriteFile(FBait, "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n");
    QVERIFY(QMimeDatabase().mimeTypeForFile(FBait).name() != ByName());
  }
  void cleanup() {
    QList<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<TCaptureWindow*>(w) != nullptr) windows << w;
    for (const QPointer<QWidget>& w : windows) delete w.data();
  }

  void theSaveDialogOpensOnlyInARegularFolder_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("folder");
    QTest::newRow("regular") << FDir.filePath(QStringLiteral("a.txt")) << FDir.path();
    QTest::newRow("gone") << FDir.filePath(QStringLiteral("нет такой/a.txt")) << QDir::homePath();
    QTest::newRow("none yet") << QString() << QDir::homePath();
    QTest::newRow("special") << QStringLiteral("/proc/zz.txt") << QDir::homePath();
  }
  void theSaveDialogOpensOnlyInARegularFolder() {
    QFETCH(QString, file);
    QFETCH(QString, folder);
    if (file.startsWith(QLatin1String("/proc")) && !HaveProc()) QSKIP("no /proc here");
    TSaveDialog dialog;
    dialog.SetPath(file.toStdString());
    TShown shown;
    WhenDialogShows(FBait, &shown);
    QVERIFY(!dialog.Execute(nullptr));
    QCOMPARE(shown.Folder, QDir(folder).absolutePath());
    QCOMPARE(dialog.FileName, file);
  }

  void everyDialogListsFilesWithoutReadingThem() {
    const QString capture = FDir.filePath(QStringLiteral("запись.log"));
    WriteFile(capture, "17-12-2026 10:00:01 line\r\n");
    TSaveDialog save;
    save.SetPath(FDir.filePath(QStringLiteral("a.txt")).toStdString());
    TShown shown;
    WhenDialogShows(FBait, &shown);
    save.Execute(nullptr);
    QCOMPARE(shown.Folder, FDir.path());
    QCOMPARE(shown.Type, TypeByName());

    // The viewer's own dialogs, without the main window.
    MainForm = nullptr;
    TCaptureWindow* viewer = OpenCaptureWindow(capture);
    QVERIFY(viewer != nullptr);
    for (const QString& command :
         {QStringLiteral("Открыть запись..."), QStringLiteral("Сохранить как...")}) {
      shown = {};
      WhenDialogShows(FBait, &shown);
      QAction* action = nullptr;
      for (QAction* a : viewer->findChildren<QAction*>())
        if (a->text() == command) action = a;
      QVERIFY(action != nullptr);
      action->trigger();
      QCOMPARE(shown.Folder, FDir.path());
      QCOMPARE(shown.Type, TypeByName());
    }
  }

  void aFileInASpecialFolderIsRefusedAndTheNameKept() {
    if (!HaveProc()) QSKIP("no /proc here");
    TDialogRecorder recorder;
    const QString kept = FDir.filePath(QStringLiteral("a.txt"));
    TSaveDialog dialog;
    dialog.SetPath(kept.toStdString());
    recorder.NextSaveName = QStringLiteral("/proc/zz.txt");
    QVERIFY(!dialog.Execute(nullptr));
    QCOMPARE(dialog.FileName, kept);
    QCOMPARE(recorder.Boxes.size(), std::size_t{1});
    QVERIFY(recorder.Boxes[0].Text.contains(QStringLiteral("«/proc»")));

    // The viewer's save dialog: asked again, then cancelled.
    SetMessageBoxHook([&recorder](const TMessageBoxCall& call) { recorder.Boxes.push_back(call); });
    const QString capture = FDir.filePath(QStringLiteral("запись.log"));
    WriteFile(capture, "17-12-2026 10:00:01 line\r\n");
    MainForm = nullptr;
    TCaptureWindow* viewer = OpenCaptureWindow(capture);
    QVERIFY(viewer != nullptr);
    TShown first, second;
    WhenDialogShows({}, &first, [&second](QFileDialog& d) {
      WhenDialogShows({}, &second);
      d.selectFile(QStringLiteral("/proc/zz.log"));
      static_cast<QDialog&>(d).accept();  // as the Save button does
    });
    viewer->SaveShown();
    QCOMPARE(recorder.Boxes.size(), std::size_t{2});
    QVERIFY(recorder.Boxes[1].Text.contains(QStringLiteral("«/proc»")));
    QCOMPARE(second.Folder, FDir.path());
    QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/zz.log")));
  }

 private:
  QString ByName() const {
    return QMimeDatabase().mimeTypeForFile(FBait, QMimeDatabase::MatchExtension).name();
  }
  QString TypeByName() const {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(FBait, QMimeDatabase::MatchExtension);
    return type.comment().isEmpty() ? type.name() : type.comment();
  }
};

QTEST_MAIN(FileDialogTest)
#include "FileDialogTest.moc"
