// File names in what the user reads are Windows' own, backslashes only, though the program
// holds them in Qt's form ("C:/..."): the settings' write error, the export's questions and
// refusals, and a capture file that cannot be opened at a session's start.
#include <windows.h>

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "../support/DeviceBed.h"
#include "../support/UiFixture.h"
#include "ui/Globals.h"
#include "ui/MainForm.h"
#include "ui/SourcesForm.h"

// Qt Test runs init before and cleanup after each case, so every case starts with a fresh folder,
// dialog recorder and sources form. The main form is built later, by Show, once the case has
// chosen its settings text.
class NativePathsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> FDir;
  std::unique_ptr<TDialogRecorder> FDialogs;
  std::unique_ptr<TMainForm> FForm;
  std::unique_ptr<TSourcesForm> FSources;

  // In Qt's form, as the program holds every name.
  QString Path(const QString& name) const { return QDir(FDir->path()).filePath(name); }
  static QString Native(const QString& path) { return QDir::toNativeSeparators(path); }

  // The folder given as the program gives its own (Qt's form, a slash at the end).
  TMainForm& Show(const QByteArray& settings) {
    WriteFile(Path(QStringLiteral("Zelkora.ini")), settings);
    FForm = std::make_unique<TMainForm>();
    MainForm = FForm.get();
    FForm->ProgramPath = ProgramFolder(*FDir);
    FForm->show();
    // QTRY_VERIFY leaves by a bare "return;", which cannot compile in a function that returns a
    // reference, hence the lambda. On a timeout only the lambda ends: the case is marked failed,
    // yet Show still hands back the form.
    [&] { QTRY_VERIFY(FForm->PlacementSettled()); }();
    return *FForm;
  }
  // The global is cleared after the form is gone, so it still points at the form while the
  // destructor runs. A second call does no harm, and cleanup relies on that when a case has
  // already called End.
  void End() {
    FForm.reset();
    MainForm = nullptr;
  }

 private Q_SLOTS:
  void init() {
    devbed::Reset();
    FDir = std::make_unique<QTemporaryDir>();
    // Without a forward slash in the folder's name Native would change nothing, and the cases
    // would pass even if no name were converted.
    QVERIFY(FDir->path().contains(QLatin1Char('/')));
    QVERIFY(devbed::PlaceDriver(FDir->path()));
    FDialogs = std::make_unique<TDialogRecorder>();
    FSources = std::make_unique<TSourcesForm>();
    SourcesForm = FSources.get();
    AppVersion = {1, 1, 0};
  }
  void cleanup() {
    // The write-error case leaves this file read-only, and Windows refuses to delete such a file.
    SetFileAttributesW(Path(QStringLiteral("Zelkora.ini")).toStdWString().c_str(),
                       FILE_ATTRIBUTE_NORMAL);
    if (FForm) FForm->close();
    End();
    FSources.reset();
    SourcesForm = nullptr;
    FDialogs.reset();
  }

  void theSettingsWriteErrorNamesTheFileAsWindowsDoes() {
    Show("[COMMON]\r\nAutoFind=0\r\n");
    const QString settings = Path(QStringLiteral("Zelkora.ini"));
    // Set only after the form is up, so that the start is undisturbed and just the write at its
    // end fails.
    QVERIFY(SetFileAttributesW(settings.toStdWString().c_str(), FILE_ATTRIBUTE_READONLY));
    End();
    QCOMPARE(FDialogs->Exceptions.size(), std::size_t{1});
    QCOMPARE(FDialogs->Exceptions[0], QStringLiteral("Unable to write to ") + Native(settings));
  }

  void theExportsQuestionsAndRefusalsNameTheFileAsWindowsDoes() {
    TMainForm& f = Show("[COMMON]\r\nAutoFind=0\r\n");
    f.reLog->AddLine(QStringLiteral("line"));
    const QString existing = Path(QStringLiteral("export.rtf"));
    WriteFile(existing, "old");
    FDialogs->NextSaveName = existing;
    f.btnSaveToFileClick();  // the answer is no
    QCOMPARE(FDialogs->Confirms.size(), std::size_t{1});
    QVERIFY2(FDialogs->Confirms[0].Text.contains(QStringLiteral("«") + Native(existing) + "»"),
             qPrintable(FDialogs->Confirms[0].Text));

    const QString capture = Path(QStringLiteral("capture.txt"));
    FDialogs->NextSaveName = capture;
    f.cbAutoWriteFile->setChecked(true);
    f.btnSaveToFileClick();
    QCOMPARE(FDialogs->Boxes.size(), std::size_t{1});
    QVERIFY2(FDialogs->Boxes[0].Text.contains(QStringLiteral("«") + Native(capture) + "»"),
             qPrintable(FDialogs->Boxes[0].Text));
    // Finding the native name does not rule out a second mention in Qt's form, so the whole text
    // is searched for a slash.
    for (const TMessageBoxCall& said : {FDialogs->Confirms[0], FDialogs->Boxes[0]})
      QVERIFY2(!said.Text.contains(QLatin1Char('/')), qPrintable(said.Text));
  }

  void aCaptureFileThatCannotBeOpenedIsNamedAsWindowsDoes() {
    devbed::Add("Zephyrion WiFi Debug", "ZD000123");
    TMainForm& f = Show("[COMMON]\r\nAutoFind=1\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(f.lblStatus->text(), QStringLiteral("Устройство подключено"), 5000);
    // The folder is never created, so opening the file must fail.
    const QString missing = Path(QStringLiteral("нет такой папки/capture.txt"));
    FDialogs->NextSaveName = missing;
    f.cbAutoWriteFile->setChecked(true);
    f.btnStartPoll->click();
    // Compared at once, without waiting: the click itself must have set the message.
    QCOMPARE(f.lblStatus->text(), QStringLiteral("Не удалось открыть файл ") + Native(missing));
    // The second click stops the poll, and the wait below keeps cleanup from destroying the form
    // while a read is still going on.
    f.btnStartPoll->click();
    QTRY_VERIFY_WITH_TIMEOUT(ReadProcess == nullptr, 5000);
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  NativePathsTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}
#include "NativePathsTest.moc"
