// The settings file through the main window: what a start makes of the file, and
// what the end of the run leaves in it.
#include <sys/stat.h>
#include <unistd.h>

#include <QtTest>
#include <cstring>

#include "../../sim/ZephyrionSim.h"
#include "ProgramRun.h"
#include "capture/ReadThread.h"
#include "settings/Settings.h"
#include "ui/Highlights.h"

namespace {

// The file's lines without blank ones, which carry no meaning.
QByteArrayList Lines(const QByteArray& text) {
  // Splitting on LF and dropping one trailing CR makes LF and CR LF files compare equal here. A
  // test that cares about line ends has to compare the raw text instead.
  QByteArrayList lines;
  for (QByteArray line : text.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    if (!line.isEmpty()) lines << line;
  }
  return lines;
}

// Every value the file holds for the key, in any section.
QByteArrayList Values(const QByteArray& text, const QByteArray& key) {
  QByteArrayList values;
  for (const QByteArray& line : Lines(text)) {
    // The '=' belongs to the prefix, so asking for TCP does not also collect TCP_IN=0 or
    // TCP_RST=0. The match is case-sensitive, unlike the program's own reading of the keys.
    if (line.startsWith(key + '=')) values << line.mid(key.size() + 1);
  }
  return values;
}

// Builds the section as the program writes it: the header, then 30 lines in the order of
// kSourceKeys, with 1 for the keys in `on` and 0 for the rest. A name in `on` that is missing from
// kSourceKeys is dropped silently, so a misspelt one shows up only as a 0.
QByteArrayList SourceLines(const QByteArrayList& on) {
  QByteArrayList lines{"[SOURCE]"};
  for (const QByteArray& key : kSourceKeys) lines << key + (on.contains(key) ? "=1" : "=0");
  return lines;
}

// The MainForm value puts top before left. Read it before TProgramRun::End, which destroys the
// window.
QByteArray Placement(const TMainForm& f) {
  return QByteArray::fromStdString(
      FormatPlacement(f.FormTop(), f.FormLeft(), f.FormWidth(), f.FormHeight()));
}

// QRect takes left before top, the reverse of the stored line: MainForm=120,300,600,450 becomes
// QRect(300, 120, 600, 450).
QRect Frame(const TMainForm& f) {
  return {f.FormLeft(), f.FormTop(), f.FormWidth(), f.FormHeight()};
}

// Takes slot indexes counted from 0, not box numbers. Boxes 1 to 26 use slots 0 to 25, and boxes
// 27 to 30 use slots 28 to 31, because slots 26 and 27 are a reserved pair without a box. So TCP
// is box 16 but slot 15, and DHCP is box 27 but slot 28.
TSourceSet SourceSet(std::initializer_list<int> on) {
  TSourceSet set{};
  for (int slot : on) set[slot] = 1;
  return set;
}

// A file already in the form the program writes: all 35 keys, in its order, each line ended by
// `eol`. That is why a run that changes nothing can be expected to leave it byte for byte as it
// was.
QByteArray ExampleFile(const char* eol) {
  QByteArrayList lines{"[COMMON]",   "MainForm=120,300,600,450",   "AutoFind=1", "AutoWrite=1",
                       "FileOnly=0", "LastFile=D:\\logs\\wifi.txt"};
  lines += SourceLines({"TCP", "DHCP", "WLN_DRIVER", "DATA_SEND"});
  return lines.join(eol) + eol;
}

}  // namespace

// Each test writes a settings file, or none, into the run's own folder, starts the main window so
// that its first show loads the file, checks the controls, and ends the run so that the settings
// are saved. Only then does it look at the file again. A reference returned by Start is valid
// until End, while the folder lives as long as FRun, so the file can still be read after End and a
// second Start finds it.
class SettingsWindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TDialogRecorder> FDialogs;
  std::unique_ptr<TProgramRun> FRun;

  QByteArray SettingsText() const { return ReadFile(FRun->SettingsPath()); }

 private Q_SLOTS:
  // The simulator's state is global to the process, so it is cleared before every test. The
  // recorder has to exist before the first window, since a start may already show a message.
  void init() {
    zsim_reset();
    zsim_clear_devices();
    FDialogs = std::make_unique<TDialogRecorder>();
    FRun = std::make_unique<TProgramRun>();
  }
  void cleanup() {
    // Destroying the run closes a window that a failed test left open, and that saves the
    // settings. The shared rules may be cleared only after this, or that save would write an empty
    // set, and the recorder must outlast it to catch what the save reports. The misuse check comes
    // last because a failing QCOMPARE returns at once and would skip the steps below it.
    FRun.reset();
    Highlights().SetRules({});
    FDialogs.reset();
    QCOMPARE(zsim_misuse_count(), 0);
  }

  void aFirstStartUsesTheDefaultsAndItsEndWritesAll35Keys() {
    TMainForm& f = FRun->Start();
    QCOMPARE(QPoint(f.FormLeft(), f.FormTop()), QPoint(0, 0));
    QVERIFY(!f.cbAutoFind->isChecked());
    QVERIFY(!f.cbAutoWriteFile->isChecked());
    QVERIFY(!f.cbWriteOnlyFile->isChecked());
    // FileOnly can be chosen only while AutoWrite is on, so here it is disabled as well as
    // unchecked.
    QVERIFY(!f.cbWriteOnlyFile->isEnabled());
    QVERIFY(f.SaveDialog.FileName.isEmpty());
    QCOMPARE(f.FSources, SourceSet({30, 31}));
    QVERIFY(!QFile::exists(FRun->SettingsPath()));  // reading never creates it

    // The frame's minimum applies once the window is framed, that is, exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    const QByteArray placement = Placement(f);
    FRun->End();
    QByteArrayList expected{"[COMMON]",   "MainForm=" + placement,
                            "AutoFind=0", "AutoWrite=0",
                            "FileOnly=0", "LastFile="};
    expected += SourceLines({"WLN_DRIVER", "DATA_SEND"});
    // The whole list is compared, so a surplus line fails too, such as a [HIGHLIGHT] section
    // written when there are no rules. This relies on cleanup having emptied the shared rules
    // after the test before.
    QCOMPARE(Lines(SettingsText()), expected);
    QCOMPARE(FDialogs->SaveDialogs, 0);
    QVERIFY(FDialogs->Exceptions.empty());
  }

  void theExampleFileIsReadAndLeftByteForByte_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("LF") << ExampleFile("\n");
    QTest::newRow("CR LF") << ExampleFile("\r\n");
  }
  void theExampleFileIsReadAndLeftByteForByte() {
    QFETCH(QByteArray, file);
    WriteFile(FRun->SettingsPath(), file);
    TMainForm& f = FRun->Start();
    // The stored order is top, left: 120 is the top and 300 the left.
    QCOMPARE(Frame(f), QRect(300, 120, 600, 450));
    QVERIFY(f.cbAutoFind->isChecked());
    QVERIFY(f.cbAutoWriteFile->isChecked());
    QVERIFY(!f.cbWriteOnlyFile->isChecked());
    QVERIFY(f.cbWriteOnlyFile->isEnabled());
    QCOMPARE(f.SaveDialog.FileName, QStringLiteral("D:\\logs\\wifi.txt"));
    QCOMPARE(f.FSources, SourceSet({15, 28, 30, 31}));
    FRun->End();
    // Compares raw bytes, not Lines(), so that a change of CR LF to LF would be noticed.
    QCOMPARE(SettingsText(), file);
    QCOMPARE(FDialogs->SaveDialogs, 0);
  }

  // The colour rules come from the file at the start and go back at the end, in their own
  // section; its hand-written lines, and those elsewhere, stay where they were.
  void theColourRulesAreReadAtTheStartAndWrittenAtTheEnd() {
    // Case, Regex and Row are left out on purpose: the save has to add them without moving the
    // lines that are there. Own=1 comes before the header and so still belongs to [SOURCE].
    const QByteArray section = "[HIGHLIGHT]\n; by hand\nCount=1\nRule1=tcp\nRule1Color=#ff0000\n";
    WriteFile(FRun->SettingsPath(), ExampleFile("\n") + "Own=1\n" + section);
    FRun->Start();
    QCOMPARE(Highlights().Rules().size(), std::size_t{1});
    QCOMPARE(Highlights().Rules()[0].Pattern.Text, QStringLiteral("tcp"));
    QCOMPARE(Highlights().Rules()[0].Rgb, 0xFF0000u);
    THighlightRules rules = Highlights().Rules();
    // Changed before the rule is copied, so both rules carry it and the file must end with
    // Rule1Row=0 and Rule2Row=0.
    rules[0].WholeRow = false;
    rules.push_back(rules[0]);
    rules[1].Pattern.Text = QStringLiteral("ошибка");
    Highlights().SetRules(rules);
    FRun->End();
    // Count and the two stored Rule1 lines keep their places, and the missing Rule1 keys follow
    // them. Rule2 is new as a whole and shows the plain writing order, with Color between Regex
    // and Row.
    QCOMPARE(SettingsText(),
             ExampleFile("\n") +
                 "Own=1\n[HIGHLIGHT]\n; by hand\nCount=2\nRule1=tcp\n"
                 "Rule1Color=#ff0000\nRule1Case=0\nRule1Regex=0\nRule1Row=0\n" +
                 QByteArray(
                     "Rule2=ошибка\nRule2Case=0\nRule2Regex=0\nRule2Color=#ff0000\nRule2Row=0\n"));
  }

  void theOptionsStartFromTheFile_data() {
    QTest::addColumn<QByteArray>("common");
    QTest::addColumn<bool>("autoFind");
    QTest::addColumn<bool>("autoWrite");
    QTest::addColumn<bool>("fileOnly");
    QTest::addColumn<bool>("fileOnlyEnabled");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("writtenBack");  // AutoFind, AutoWrite, FileOnly at the end

    const QString capture = QStringLiteral("/var/log/wifi capture.txt");
    // AutoWrite needs a file name. Without one it starts unchecked, takes FileOnly with it, and
    // both go back to the file as 0, with no dialog asking for a name.
    QTest::newRow("AutoWrite without LastFile")
        << QByteArray("AutoWrite=1\nFileOnly=1\n") << false << false << false << false << QString()
        << QByteArray("000");
    QTest::newRow("AutoWrite with an empty LastFile")
        << QByteArray("AutoWrite=1\nLastFile=\n") << false << false << false << false << QString()
        << QByteArray("000");
    QTest::newRow("AutoWrite with LastFile")
        << QByteArray("AutoWrite=1\nLastFile=/var/log/wifi capture.txt\n") << false << true << false
        << true << capture << QByteArray("010");
    QTest::newRow("AutoWrite, LastFile and FileOnly")
        << QByteArray("AutoWrite=1\nFileOnly=1\nLastFile=/var/log/wifi capture.txt\n") << false
        << true << true << true << capture << QByteArray("011");
    // The stored FileOnly=1 is dropped because AutoWrite is off, yet the file name is kept both in
    // the dialog and in the file.
    QTest::newRow("FileOnly without AutoWrite")
        << QByteArray("AutoWrite=0\nFileOnly=1\nLastFile=/var/log/wifi capture.txt\n") << false
        << false << false << false << capture << QByteArray("000");
    QTest::newRow("AutoFind true") << QByteArray("AutoFind=true\n") << false << false << false
                                   << false << QString() << QByteArray("000");
    QTest::newRow("AutoFind yes") << QByteArray("AutoFind=yes\n") << false << false << false
                                  << false << QString() << QByteArray("000");
    // A switch is read as a number, and any nonzero one is on: 2 starts checked and is written
    // back as 1, while the words true and yes count as off. The next row shows that $10 is taken
    // as a hexadecimal number and that the key's case does not matter.
    QTest::newRow("AutoFind 2") << QByteArray("AutoFind=2\n") << true << false << false << false
                                << QString() << QByteArray("100");
    QTest::newRow("AutoFind hexadecimal") << QByteArray("autofind=$10\n") << true << false << false
                                          << false << QString() << QByteArray("100");
  }
  void theOptionsStartFromTheFile() {
    QFETCH(QByteArray, common);
    QFETCH(bool, autoFind);
    QFETCH(bool, autoWrite);
    QFETCH(bool, fileOnly);
    QFETCH(bool, fileOnlyEnabled);
    QFETCH(QString, fileName);
    QFETCH(QByteArray, writtenBack);
    WriteFile(FRun->SettingsPath(), "[COMMON]\n" + common);
    TMainForm& f = FRun->Start();
    QCOMPARE(f.cbAutoFind->isChecked(), autoFind);
    QCOMPARE(f.cbAutoWriteFile->isChecked(), autoWrite);
    QCOMPARE(f.cbWriteOnlyFile->isChecked(), fileOnly);
    QCOMPARE(f.cbWriteOnlyFile->isEnabled(), fileOnlyEnabled);
    QCOMPARE(f.SaveDialog.FileName, fileName);
    FRun->End();
    QCOMPARE(FDialogs->SaveDialogs, 0);  // never asked for a file

    const QByteArray text = SettingsText();
    const QByteArrayList keys{"AutoFind", "AutoWrite", "FileOnly"};
    for (qsizetype i = 0; i < keys.size(); ++i) {
      // Written in place of the stored line, whatever its spelling.
      QByteArrayList values = Values(text, keys[i]) + Values(text, keys[i].toLower());
      // Exactly one value over both spellings proves that the stored line was rewritten, not
      // joined by a second one. Character i of writtenBack belongs to keys[i]: "010" means
      // AutoFind=0, AutoWrite=1, FileOnly=0.
      QCOMPARE(values, QByteArrayList{writtenBack.mid(i, 1)});
    }
    QCOMPARE(Values(text, "LastFile"), QByteArrayList{fileName.toUtf8()});
  }

  void storedSourcesOverrideTheDefaults() {
    WriteFile(FRun->SettingsPath(), "[SOURCE]\nWLN_DRIVER=0\nTCP=1\nDHCP=junk\n");
    TMainForm& f = FRun->Start();
    // From the defaults 30 and 31, WLN_DRIVER=0 removes slot 30 and TCP=1 adds slot 15. DATA_SEND
    // is not in the file and keeps its default, and the unreadable DHCP value leaves slot 28 off.
    QCOMPARE(f.FSources, SourceSet({15, 31}));
    FRun->End();
    const QByteArray text = SettingsText();
    QCOMPARE(Values(text, "WLN_DRIVER"), QByteArrayList{"0"});
    QCOMPARE(Values(text, "DHCP"), QByteArrayList{"0"});
    QCOMPARE(Values(text, "DATA_SEND"), QByteArrayList{"1"});
  }

  void thePlacementLineFollowsTheWindow_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QRect>("shown");  // left, top, width, height; null: the designed placement
    QTest::addColumn<bool>("moveDuringTheRun");
    QTest::addColumn<bool>("rewritten");
    // The line is rewritten only if its numbers differ from the window's at the end. Blanks, tabs
    // and plus signs that still give the same four numbers leave the stored text alone. Two
    // numbers are no placement, and 300 by 200 is raised to the minimum of 560 by 400, so both of
    // these are replaced.
    QTest::newRow("two numbers") << QByteArray("100,200") << QRect() << false << true;
    QTest::newRow("unmoved, blanks after the commas")
        << QByteArray("120, 300, 600, 450") << QRect(300, 120, 600, 450) << false << false;
    QTest::newRow("unmoved, signs and blanks")
        << QByteArray(" +120,\t300,600,+450 ") << QRect(300, 120, 600, 450) << false << false;
    QTest::newRow("narrower than the minimum")
        << QByteArray("10,20,300,200") << QRect(20, 10, 560, 400) << false << true;
    QTest::newRow("moved") << QByteArray("120,300,600,450") << QRect(300, 120, 600, 450) << true
                           << true;
  }
  void thePlacementLineFollowsTheWindow() {
    QFETCH(QByteArray, stored);
    QFETCH(QRect, shown);
    QFETCH(bool, moveDuringTheRun);
    QFETCH(bool, rewritten);
    WriteFile(FRun->SettingsPath(), "[COMMON]\nMainForm=" + stored + "\nAutoFind=0\n");
    const QByteArray storedLine = Lines(SettingsText()).at(1);
    TMainForm& f = FRun->Start();
    if (shown.isNull()) {
      QCOMPARE(QPoint(f.FormLeft(), f.FormTop()), QPoint(0, 0));
    } else {
      QCOMPARE(Frame(f), shown);
    }
    if (moveDuringTheRun) f.SetFormPlacement(40, 50, 700, 500);
    // Gives the window system time to apply the move before the placement is read, since End
    // destroys the window that Placement asks.
    QTest::qWait(50);
    const QByteArray placement = Placement(f);
    FRun->End();
    const QByteArray line = Lines(SettingsText()).at(1);
    QCOMPARE(line, rewritten ? "MainForm=" + placement : storedLine);
    if (moveDuringTheRun) QCOMPARE(placement, QByteArray("40,50,700,500"));
  }

  void linesTheProgramDoesNotKnowSurvive() {
    // [Radio] stands here twice and [source] is in lower case. The missing keys must go into the
    // existing sections, without a new header and without merging the repeated one.
    const QByteArrayList own{"; kept by hand",  "[Radio]",    "Channel=6", "[COMMON]",
                             "Operator=Ivanov", "AutoFind=1", "[source]",  "TCP=1",
                             "Custom=7",        "[Radio]",    "Second=1"};
    WriteFile(FRun->SettingsPath(), own.join('\n') + '\n');
    TMainForm& f = FRun->Start();
    QVERIFY(f.cbAutoFind->isChecked());
    QCOMPARE(f.FSources[15], 1);
    FRun->End();
    const QByteArrayList lines = Lines(SettingsText());
    // The file's own lines are all there, in their order, and each key once.
    qsizetype at = 0;
    for (const QByteArray& line : lines) {
      // Walks `own` as a subsequence: `at` moves on only when the next expected line turns up, so
      // added lines between are skipped but a lost or reordered one stops it short of own.size().
      if (at < own.size() && line == own[at]) ++at;
    }
    QCOMPARE(at, own.size());
    // That makes 11 + 35 - 2 = 44 lines. A second [SOURCE] header or a doubled key would raise the
    // number.
    QCOMPARE(lines.size(), own.size() + 35 - 2);  // AutoFind and TCP were there already
  }

  void aReadOnlyFileLoadsAndItsSaveFailsAtTheFirstKey() {
    const QByteArray file = ExampleFile("\n");
    WriteFile(FRun->SettingsPath(), file);
    QCOMPARE(chmod(FRun->SettingsPath().toLocal8Bit().constData(), 0444), 0);
    TMainForm& f = FRun->Start();
    QVERIFY(f.cbAutoFind->isChecked());
    QCOMPARE(f.FSources, SourceSet({15, 28, 30, 31}));
    // Both changes give the save something to write, so the untouched file below is due to the
    // refusal and not to equal values.
    f.cbAutoFind->setChecked(false);
    f.SetFormPlacement(40, 50, 700, 500);
    FRun->End();
    // One entry, although more than one key differs: the save gives up at the first failure
    // instead of reporting each key.
    QCOMPARE(FDialogs->Exceptions,
             std::vector<QString>{QStringLiteral("Unable to write to ") + FRun->SettingsPath()});
    QCOMPARE(SettingsText(), file);
  }

  void aFileThatCannotBeReadWholeGivesTheDefaultsAMessageAndIsKept_data() {
    QTest::addColumn<bool>("sparse");  // else a folder in the file's place
    QTest::newRow("a sparse 64 GB file") << true;
    QTest::newRow("a folder") << false;
  }
  void aFileThatCannotBeReadWholeGivesTheDefaultsAMessageAndIsKept() {
    QFETCH(bool, sparse);
    const QByteArray path = FRun->SettingsPath().toLocal8Bit();
    if (sparse) {
      WriteFile(FRun->SettingsPath(), ExampleFile("\n"));
      // truncate extends the file with a hole, so the 64 GB take up hardly any disk space. The
      // shift is done in off_t because 64 << 30 does not fit a 32-bit int.
      QVERIFY(truncate(path.constData(), off_t{64} << 30) == 0);
    } else {
      QVERIFY(mkdir(path.constData(), 0755) == 0);
    }
    struct stat before {};
    QVERIFY(stat(path.constData(), &before) == 0);

    TMainForm& f = FRun->Start();
    QVERIFY(!f.cbAutoFind->isChecked());
    QVERIFY(!f.cbAutoWriteFile->isChecked());
    QCOMPARE(f.FSources, SourceSet({30, 31}));
    QCOMPARE(FDialogs->Boxes.size(), std::size_t{1});
    QVERIFY2(FDialogs->Boxes[0].Text.contains(FRun->SettingsPath()),
             qPrintable(FDialogs->Boxes[0].Text));
    QCOMPARE(FDialogs->Boxes[0].Icon, QMessageBox::Warning);
    QVERIFY(f.initTimer->isActive());  // the start went on past the load

    f.cbAutoFind->setChecked(true);
    f.SetFormPlacement(40, 50, 700, 500);
    FRun->End();
    // The values were changed, yet the end of the run reports nothing: after a failed load the
    // save is left out, so the defaults cannot replace settings that merely could not be read.
    QVERIFY(FDialogs->Exceptions.empty());
    struct stat after {};
    QVERIFY(stat(path.constData(), &after) == 0);
    QCOMPARE(after.st_size, before.st_size);
    // The same inode rules out a new file renamed over the old one, and the unchanged size and
    // time rule out a write in place.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }

  void aCaptureNameThatIsNoValidTextKeepsItsBytesToTheFileAndBack() {
    // Latin-1 bytes, as a name made on a system with another locale.
    const QByteArray name = QFile::encodeName(FRun->Path("capture-")) + "\xe9t\xe9.txt";
    const QByteArray file = "[COMMON]\nAutoWrite=1\nLastFile=" + name + "\n";
    WriteFile(FRun->SettingsPath(), file);
    TMainForm& f = FRun->Start();
    QVERIFY(f.cbAutoWriteFile->isChecked());
    QCOMPARE(QByteArray::fromStdString(static_cast<TSessionHost&>(f).CaptureFilePath()), name);
    // A line delivered by a session lands in the file of that very name.
    TReadProcess reader(true, f, &f);
    // The line is put into the reader's buffer and delivered by hand, which tests the path to the
    // capture file without a device or a running session.
    std::strcpy(reader.FLine, "captured");
    reader.DeliverLine();
    struct stat info {};
    QCOMPARE(::stat(name.constData(), &info), 0);
    FRun->End();
    QVERIFY(ReadFile(FRun->SettingsPath()).contains("\nLastFile=" + name + "\n"));
  }

  void placementOptionsFileAndSourcesSurviveARestart() {
    // First run: the user sets everything by hand. File names are in the
    // locale's encoding, as the file manager shows them.
    const QString capture = FRun->Path(QStringLiteral("журнал wifi.txt"));
    TMainForm& first = FRun->Start();
    first.SetFormPlacement(40, 50, 700, 500);
    first.cbAutoFind->setChecked(true);
    // Set before the click, because ticking AutoWrite asks for the file at once. FileOnly comes
    // after it, since a disabled check box ignores click().
    FDialogs->NextSaveName = capture;
    first.cbAutoWriteFile->click();
    first.cbWriteOnlyFile->click();
    QVERIFY(AnswerSourcesDialog(first, [](TSourcesForm& d) {
      d.Box(16)->click();  // TCP on
      d.Box(30)->click();  // DATA_SEND off
      d.btnOk->click();
    }));
    FRun->End();
    QCOMPARE(FDialogs->SaveDialogs, 1);

    const QByteArray afterFirst = SettingsText();
    QByteArrayList expected{"[COMMON]",   "MainForm=40,50,700,500",
                            "AutoFind=1", "AutoWrite=1",
                            "FileOnly=1", "LastFile=" + capture.toUtf8()};
    expected += SourceLines({"TCP", "WLN_DRIVER"});
    QCOMPARE(Lines(afterFirst), expected);

    // Second run: all of it is back, without a question, and stays as it was.
    TMainForm& second = FRun->Start();
    // The new window reads back 40 as the top and 50 as the left, hence QRect(50, 40, ...).
    QCOMPARE(Frame(second), QRect(50, 40, 700, 500));
    QVERIFY(second.cbAutoFind->isChecked());
    QVERIFY(second.cbAutoWriteFile->isChecked());
    QVERIFY(second.cbWriteOnlyFile->isChecked());
    QVERIFY(second.cbWriteOnlyFile->isEnabled());
    QCOMPARE(second.SaveDialog.FileName, capture);
    QCOMPARE(second.FSources, SourceSet({15, 30}));
    FRun->End();
    // Still the one dialog from the first run: the restored name is used without asking again.
    QCOMPARE(FDialogs->SaveDialogs, 1);
    QCOMPARE(SettingsText(), afterFirst);
    QVERIFY(FDialogs->Exceptions.empty());
  }
};

// QTEST_MAIN creates the QApplication and runs the private slots. The .moc file has to be included
// below because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(SettingsWindowTest)
#include "SettingsWindowTest.moc"
