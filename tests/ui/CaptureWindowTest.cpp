// The capture viewer window over a small file: what it shows and copies, its
// filter, find, go to a time, following a growing file, saving the shown records,
// its keys, and a file that cannot be opened.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>
#include <vector>

#include "reading/CaptureDocument.h"
#include "reading/MarksFile.h"
#include "ui/CaptureView.h"
#include "ui/CaptureWindow.h"
#include "ui/Dialogs.h"
#include "ui/FilterBox.h"
#include "ui/FindBar.h"
#include "ui/Globals.h"
#include "ui/TimelineStrip.h"

namespace {

// Windows-1251: "Ошибка" and "связь".
const QByteArray kError("\xce\xf8\xe8\xe1\xea\xe0");
const QByteArray kLink("\xf1\xe2\xff\xe7\xfc");

QByteArray Record(int second, const QByteArray& line) {
  return QByteArray("17-12-2026 10:00:") + QByteArray::number(second).rightJustified(2, '0') + ' ' +
         line + "\r\n";
}

// Six records: stamped ones, a foreign line, one with a NUL byte, a torn last one.
QByteArray Sample() {
  return Record(1, "[TCP] sent 1") + Record(2, "[WIFI] " + kError + " " + kLink) +
         QByteArray("foreign line without a stamp\r\n") +
         Record(4, QByteArray("[UDP] got\0x", 11)) + Record(5, "[TCP] sent 2") +
         QByteArray("17-12-2026 10:00:06 [TCP] to");
}

bool WriteFile(const QString& path, const QByteArray& bytes, bool append = false) {
  QFile file(path);
  if (!file.open(append ? QIODevice::Append : QIODevice::WriteOnly)) return false;
  return file.write(bytes) == bytes.size();
}

// 600 records 100 ms apart from 17-12-2026 10:00:00.000, a minute's silence after the
// 300th; odd ones say "odd". `times` gets each one's time after the first.
QByteArray TimedRecords(std::vector<std::int64_t>* times) {
  QByteArray bytes;
  for (int i = 0; i < 600; ++i) {
    const std::int64_t ms = 100 * i + (i >= 300 ? 60000 : 0);
    times->push_back(ms);
    const QTime time = QTime(10, 0).addMSecs(static_cast<int>(ms));
    bytes += "17-12-2026 " + time.toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1() + " line " +
             QByteArray::number(i) + (i % 2 != 0 ? " odd" : "") + "\r\n";
  }
  return bytes;
}

// The rows of a widget's picture where a colour is.
QList<int> RowsWith(const QImage& image, const QColor& colour) {
  QList<int> rows;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y) == colour) {
        rows << y;
        break;
      }
  return rows;
}

bool WaitIndexed(TCaptureWindow* window) {
  return QTest::qWaitFor([window] { return window->Document()->Indexed(); }, 5000);
}

}  // namespace

class CaptureWindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    QVERIFY(FDir.isValid());
    FPath = FDir.filePath(QStringLiteral("запись 1.log"));
    QVERIFY(WriteFile(FPath, Sample()));
    FBoxes.clear();
    SetMessageBoxHook([this](const TMessageBoxCall& call) { FBoxes << call.Text; });
  }
  void cleanup() {
    QList<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<TCaptureWindow*>(w) != nullptr) windows << w;
    for (const QPointer<QWidget>& w : windows) delete w.data();
    SetMessageBoxHook({});
  }

  void showsEveryRecordAndCopiesThemAsInTheFile() {
    TCaptureWindow* window = OpenCaptureWindow(FPath);
    QVERIFY(window != nullptr);
    QVERIFY(WaitIndexed(window));
    QVERIFY(window->windowTitle().contains(QStringLiteral("запись 1.log")));
    QCOMPARE(window->Document()->RowCount(), 6u);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->View()->SelectAll();
    const QStringList copied = window->View()->SelectionText().split(QLatin1Char('\n'));
    QCOMPARE(copied.size(), 6);
    QCOMPARE(copied[1], QStringLiteral("17-12-2026 10:00:02 [WIFI] Ошибка связь"));
    QCOMPARE(copied[2], QStringLiteral("foreign line without a stamp"));
    // The zero byte is kept visible rather than ending the text.
    QCOMPARE(copied[3], QStringLiteral("17-12-2026 10:00:04 [UDP] got\u2400x"));
    QCOMPARE(copied[5], QStringLiteral("17-12-2026 10:00:06 [TCP] to"));
    QVERIFY(window->View()->CopySelection());
    QCOMPARE(QApplication::clipboard()->text(), copied.join(QLatin1Char('\n')));
  }

  void filterFieldFindBarAndTimeWorkOnTheFile() {
    TCaptureWindow* window = OpenCaptureWindow(FPath);
    QVERIFY(window != nullptr);
    QVERIFY(WaitIndexed(window));
    TCaptureDocument* doc = window->Document();

    // Ctrl+Shift+F puts the cursor in the filter field; typing filters.
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(window->FilterField()->hasFocus());
    QSignalSpy filtered(doc, &TCaptureDocument::filterDone);
    window->FilterField()->setText(QStringLiteral("tcp"));
    window->FilterField()->ApplyNow();
    QVERIFY(filtered.wait(5000) || filtered.count() > 0);
    QCOMPARE(doc->RowCount(), 3u);
    auto* badge = window->View()->findChild<QLabel*>();
    QVERIFY(badge != nullptr);
    QCOMPARE(badge->text(), QStringLiteral("Фильтр: 3 из 6"));
    // An expression, anchored at the line's start (never the stamp's).
    filtered.clear();
    QVERIFY(window->View()->SetFilter({QStringLiteral("^\\[(tcp|wifi)\\] [^s]"), false, true}));
    QVERIFY(filtered.wait(5000) || filtered.count() > 0);
    QCOMPARE(doc->RowCount(), 2u);
    // Esc in the field shows every record again.
    QTest::keyClick(window->FilterField(), Qt::Key_Escape);
    QTRY_COMPARE(doc->RowCount(), 6u);

    // Find: the count, then F3 from match to match, wrapping.
    window->FindBar()->Open();
    window->FindBar()->Field()->setText(QStringLiteral("ОШИБКА"));
    QTRY_COMPARE(window->FindBar()->Count()->text(), QStringLiteral("Совпадений: 1"));
    window->FindBar()->Field()->setText(QStringLiteral("sent"));
    QTRY_COMPARE(window->FindBar()->Count()->text(), QStringLiteral("Совпадений: 2"));
    QVERIFY(window->View()->FindNext());
    QCOMPARE(window->View()->CurrentRow(), 0);
    QVERIFY(window->View()->FindNext());
    QCOMPARE(window->View()->CurrentRow(), 4);
    QVERIFY(window->View()->FindNext());
    QCOMPARE(window->View()->CurrentRow(), 0);
    QVERIFY(window->View()->FindPrevious());
    QCOMPARE(window->View()->CurrentRow(), 4);

    // Go to a time: the first record at or after it; a record without a stamp is
    // passed over; a time after every record is said to be so.
    QVERIFY(window->GoToStamp(20261217100003000));
    QCOMPARE(window->View()->CurrentRow(), 3);
    QVERIFY(window->GoToStamp(20261201000000000));
    QCOMPARE(window->View()->CurrentRow(), 0);
    QVERIFY(!window->GoToStamp(20261217100007000));
  }

  // The time is typed key by key as the rows show it, milliseconds and all, in a file
  // that mixes both forms of stamp; a time that cannot be read is said so and the dialog
  // stays, and nothing moves.
  void goToTimeTakesTheTimeAsTypedAndSaysWhatItCannotRead() {
    QVERIFY(WriteFile(FPath, QByteArray("01-01-2027 00:14:59 [TCP] one\r\n"
                                        "01-01-2027 00:15:00.250 [TCP] two\r\n"
                                        "01-01-2027 00:15:00.750 [TCP] three\r\n"
                                        "01-01-2027 00:15:01 [TCP] four\r\n")));
    TCaptureWindow* window = OpenCaptureWindow(FPath);
    QVERIFY(window != nullptr);
    QVERIFY(WaitIndexed(window));
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The rows show the stamps as the file has them.
    window->View()->SelectAll();
    QVERIFY(window->View()->SelectionText().contains(QStringLiteral("01-01-2027 00:15:00.250")));

    struct TTyped {
      const char* Text;
      int Row;  // -1: refused
    };
    for (const TTyped& typed : {TTyped{"01-01-2027 00:15:00", 1}, TTyped{"01-01-2027 00:15:00.251", 2},
                                TTyped{"  00:15:00.750 ", 2}, TTyped{"01-01-2027 00:15:00.751", 3},
                                TTyped{"01-01-2027 00:14", -1}, TTyped{"31-02-2027 00:00:00", -1},
                                TTyped{"01-01-2027 00:15:00.25", -1}, TTyped{"yesterday", -1}}) {
      const std::int64_t before = window->View()->CurrentRow();
      const QString text = QString::fromUtf8(typed.Text);
      QString note;
      bool stayed = false;
      QTimer::singleShot(0, [&] {
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) != nullptr);
        // Whatever happens here, the dialog does not stay open behind a failed check.
        const auto close = qScopeGuard([dialog] {
          if (dialog->isVisible()) dialog->reject();
        });
        auto* field = dialog->findChild<QLineEdit*>();
        QVERIFY(field != nullptr);
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
        QCOMPARE(field->text(), text);
        QTest::keyClick(field, Qt::Key_Return);
        stayed = dialog->isVisible();
        for (QLabel* label : dialog->findChildren<QLabel*>())
          if (label->isVisible() && label->text().startsWith(QStringLiteral("Не удаётся")))
            note = label->text();
      });
      window->GoToTime();
      if (typed.Row < 0) {
        QVERIFY2(stayed, typed.Text);
        QVERIFY2(note.contains(text), qPrintable(note));
        QCOMPARE(window->View()->CurrentRow(), before);
      } else {
        QVERIFY2(!stayed, typed.Text);
        QCOMPARE(window->View()->CurrentRow(), static_cast<std::int64_t>(typed.Row));
      }
    }
  }

  // The time column as the stamp, the time since the first record or since the stamped row
  // shown before (under a filter too), chosen from the menu or by a click in the column.
  void theTimeColumnShowsTheStampOrTheTimeSinceTheFirstOrThePreviousRecord() {
    QVERIFY(WriteFile(FPath, QByteArray("foreign first line\r\n"
                                        "31-12-2026 23:59:59.900 [TCP] one\r\n"
                                        "01-01-2027 00:00:00 [UDP] two\r\n"
                                        "no stamp\r\n"
                                        "01-01-2027 00:00:01.250 [TCP] three\r\n"
                                        "01-01-2027 01:02:03.004 [TCP] four\r\n")));
    ViewTimeShown = 0;
    TCaptureWindow* window = OpenCaptureWindow(FPath);
    QVERIFY(window != nullptr);
    QVERIFY(WaitIndexed(window));
    QVERIFY(QTest::qWaitForWindowExposed(window));
    TCaptureView* view = window->View();
    const auto column = [view] {
      QStringList texts;
      for (std::uint64_t row = 0; row < view->Document()->RowCount(); ++row) texts << view->TimeText(row);
      return texts;
    };
    QCOMPARE(column(), (QStringList{{}, QStringLiteral("31-12-2026 23:59:59.900"),
                                    QStringLiteral("01-01-2027 00:00:00"), {},
                                    QStringLiteral("01-01-2027 00:00:01.250"),
                                    QStringLiteral("01-01-2027 01:02:03.004")}));
    view->SetTimeShown(TCaptureView::TTimeShown::SinceFirst);
    QCOMPARE(column(), (QStringList{{}, QStringLiteral("+0:00:00.000"), QStringLiteral("+0:00:00.100"), {},
                                    QStringLiteral("+0:00:01.350"), QStringLiteral("+1:02:03.104")}));
    QCOMPARE(ViewTimeShown, 1);
    view->SetTimeShown(TCaptureView::TTimeShown::SincePrevious);
    QCOMPARE(column(), (QStringList{{}, QStringLiteral("+0.000"), QStringLiteral("+0.100"), {},
                                    QStringLiteral("+1.250"), QStringLiteral("+1:02:01.754")}));
    // Under a filter the time before is the row shown before; the first is still the file's.
    QSignalSpy filtered(window->Document(), &TCaptureDocument::filterDone);
    QVERIFY(view->SetFilter({QStringLiteral("TCP"), false, false}));
    QVERIFY(filtered.wait(5000));
    QCOMPARE(column(), (QStringList{QStringLiteral("+0.000"), QStringLiteral("+1.350"),
                                    QStringLiteral("+1:02:01.754")}));
    view->SetTimeShown(TCaptureView::TTimeShown::SinceFirst);
    QCOMPARE(column(), (QStringList{QStringLiteral("+0:00:00.000"), QStringLiteral("+0:00:01.350"),
                                    QStringLiteral("+1:02:03.104")}));

    // The menu follows the view, and a click in the column goes on to the next kind.
    QAction* stampAction = nullptr;
    for (QAction* a : window->findChildren<QAction*>())
      if (a->text() == QStringLiteral("От первой записи")) stampAction = a;
    QVERIFY(stampAction != nullptr);
    QVERIFY(stampAction->isChecked());
    const QPoint inColumn(8, view->fontMetrics().height() / 2);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, inColumn);
    QCOMPARE(view->TimeShown(), TCaptureView::TTimeShown::SincePrevious);
    QVERIFY(!stampAction->isChecked());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, inColumn);
    QCOMPARE(view->TimeShown(), TCaptureView::TTimeShown::Stamp);
    QCOMPARE(ViewTimeShown, 0);
    // A click on the line leaves the time as it is.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(view->viewport()->width() - 10, 5));
    QCOMPARE(view->TimeShown(), TCaptureView::TTimeShown::Stamp);
  }

  void followsTheFileAsItGrows() {
    TCaptureWindow* window = OpenCaptureWindow(FPath);
    QVERIFY(window != nullptr);
    window->resize(600, 200);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(WaitIndexed(window));
    TCaptureView* view = window->View();
    view->SetFollowing(true);
    // The torn record is finished, and many more come.
    QByteArray more("\r\n");
    for (int i = 0; i < 200; ++i) more += Record(i % 60, "[TCP] more " + QByteArray::number(i));
    QVERIFY(WriteFile(FPath, more, true));
    QTRY_COMPARE_WITH_TIMEOUT(window->Document()->RowCount(), 206u, 5000);
    // Shown at the view's next refresh: many rows at once come ten times a second.
    QTRY_COMPARE(view->TopRow() + static_cast<std::uint64_t>(view->PageRows()), 206u);
    // Paused: the view stays where it is and counts what comes.
    view->ScrollToRow(0);
    QVERIFY(!view->Following());
    QVERIFY(WriteFile(FPath, Record(1, "[TCP] later"), true));
    QTRY_COMPARE_WITH_TIMEOUT(window->Document()->RowCount(), 207u, 5000);
    QCOMPARE(view->TopRow(), 0u);
    // Said at the paused view's next refresh, four times a second.
    const auto noted = [view] {
      for (QLabel* label : view->findChildren<QLabel*>())
        if (label->isVisible() && label->text().contains(QStringLiteral("новых строк 1"))) return true;
      return false;
    };
    QTRY_VERIFY(noted());
    // End follows again.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_End);
    QVERIFY(view->Following());
    QCOMPARE(view->TopRow() + static_cast<std::uint64_t>(view->PageRows()), 207u);
    // A press on the newest row pauses too, and a drag then selects records that stay
    // where they were while more come.
    const std::uint64_t top = view->TopRow();
    const int rowHeight = view->fontMetrics().height();
    const int lastY = (view->PageRows() - 1) * rowHeight + rowHeight / 2;
    const int x = view->viewport()->width() - 20;
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, QPoint(x, lastY));
    QVERIFY(!view->Following());
    QTest::mouseMove(view->viewport(), QPoint(x, lastY - 2 * rowHeight));
    QVERIFY(WriteFile(FPath, Record(2, "[TCP] later still"), true));
    QTRY_COMPARE_WITH_TIMEOUT(window->Document()->RowCount(), 208u, 5000);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, QPoint(x, lastY - 2 * rowHeight));
    QCOMPARE(view->TopRow(), top);
    std::uint64_t first = 0, last = 0;
    QVERIFY(view->Selection(&first, &last));
    QCOMPARE(last, 206u);
    QCOMPARE(first, 204u);
  }

  // A file read again after a rotation says so in the status line, and the count of the
  // records read stays beside the word.
  void aFileReadAgainKeepsTheCountBesideTheWord_data() {
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<QString>("word");
    QTest::newRow("replaced") << true << QStringLiteral("Файл заменён другим: он прочитан заново.");
    QTest::newRow("shorter") << false << QStringLiteral("Файл стал короче: он прочитан заново.");
  }
  void aFileReadAgainKeepsTheCountBesideTheWord() {
    QFETCH(bool, replaced);
    QFETCH(QString, word);
    TCaptureWindow* window = OpenCaptureWindow(FPath);
    QVERIFY(window != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(WaitIndexed(window));
    QSignalSpy reopened(window->Document(), &TCaptureDocument::reopened);
    const QByteArray rest = Record(7, "[TCP] after rotation") + Record(8, "[TCP] next");
    if (replaced) {
      const QString fresh = FDir.filePath(QStringLiteral("fresh.log"));
      QVERIFY(WriteFile(fresh, rest));
      // As logrotate does: the file renamed away (held open, it keeps its place on Windows
      // until the viewer lets go of it), a new one under the name.
      QVERIFY(QFile::rename(FPath, FPath + QStringLiteral(".1")));
      QVERIFY(QFile::rename(fresh, FPath));
    } else {
      QVERIFY(WriteFile(FPath, rest));
    }
    QVERIFY(reopened.wait(5000) || reopened.count() > 0);
    QVERIFY(WaitIndexed(window));
    QCOMPARE(window->Document()->RecordCount(), 2u);
    const auto shown = [window](const QString& text) {
      if (window->statusBar()->currentMessage() == text) return true;
      for (QLabel* label : window->statusBar()->findChildren<QLabel*>())
        if (label->isVisible() && label->text() == text) return true;
      return false;
    };
    QTRY_VERIFY(shown(QStringLiteral("Записей: 2")));
    QVERIFY(shown(word));
  }

  void savesTheShownRecordsByteForByte() {
    TCaptureWindow* window = OpenCaptureWindow(FPath);
    QVERIFY(window != nullptr);
    QVERIFY(WaitIndexed(window));
    QSignalSpy filtered(window->Document(), &TCaptureDocument::filterDone);
    QVERIFY(window->View()->SetFilter({QStringLiteral("[TCP]"), true, false}));
    QVERIFY(filtered.wait(5000) || filtered.count() > 0);
    QSignalSpy saved(window->Document(), &TCaptureDocument::saveDone);
    const QString target = FDir.filePath(QStringLiteral("выборка.log"));
    window->SaveShownTo(target);
    QVERIFY(saved.wait(5000) || saved.count() > 0);
    QVERIFY(saved.first().at(0).toBool());
    QFile out(target);
    QVERIFY(out.open(QIODevice::ReadOnly));
    // The torn last record gets its line end.
    QCOMPARE(out.readAll(), Record(1, "[TCP] sent 1") + Record(5, "[TCP] sent 2") +
                                QByteArray("17-12-2026 10:00:06 [TCP] to\r\n"));
    // Never over the file being read.
    window->SaveShownTo(FPath);
    QCOMPARE(FBoxes.size(), 1);
    QFile source(FPath);
    QVERIFY(source.open(QIODevice::ReadOnly));
    QCOMPARE(source.readAll(), Sample());
  }

  // Marks: kept beside the file and read again with it; after the file changed they are
  // found by stamp and text, or dropped with a word; F2 goes round them; the marked
  // records alone can be saved.
  void marksAreKeptBesideTheFileAndFoundAgainWhenItChanged() {
    // Stamps in order, as the program writes them: minute and second from the number.
    const auto at = [](int i) {
      return QByteArray("17-12-2026 10:") + QByteArray::number(i / 60).rightJustified(2, '0') + ':' +
             QByteArray::number(i % 60).rightJustified(2, '0') + " line " + QByteArray::number(i) + "\r\n";
    };
    QByteArray many;
    for (int i = 0; i < 300; ++i) many += at(i);
    QVERIFY(WriteFile(FPath, many));
    const QString marksPath = FPath + QStringLiteral(".marks");
    {
      TCaptureWindow* window = OpenCaptureWindow(FPath);
      QVERIFY(window != nullptr);
      QVERIFY(WaitIndexed(window));
      TCaptureDocument* doc = window->Document();
      QVERIFY(doc->ToggleMark(10));
      QVERIFY(doc->ToggleMark(150));
      QVERIFY(doc->ToggleMark(290));
      doc->SetMarkNote(150, QStringLiteral("обрыв	связи"));
      QVERIFY(QFile::exists(marksPath));

      // F2 and Shift+F2 go round the marks, from the current row.
      window->View()->ShowRow(20);
      QVERIFY(window->View()->NextMark(true));
      QCOMPARE(window->View()->CurrentRow(), std::int64_t{150});
      QVERIFY(window->View()->NextMark(true));
      QVERIFY(window->View()->NextMark(true));
      QCOMPARE(window->View()->CurrentRow(), std::int64_t{10});  // wrapped
      QVERIFY(window->View()->NextMark(false));
      QCOMPARE(window->View()->CurrentRow(), std::int64_t{290});

      const QString marked = FDir.filePath(QStringLiteral("marked.log"));
      window->SaveShownTo(marked, true);
      QTRY_VERIFY(QFile::exists(marked));
      QFile saved(marked);
      QVERIFY(saved.open(QIODevice::ReadOnly));
      QCOMPARE(saved.readAll(), at(10) + at(150) + at(290));
      delete window;
    }
    {
      TCaptureWindow* window = OpenCaptureWindow(FPath);
      QVERIFY(WaitIndexed(window));
      TCaptureDocument* doc = window->Document();
      QTRY_COMPARE(doc->MarkedRecords(), (std::vector<std::uint64_t>{10, 150, 290}));
      QCOMPARE(doc->MarkNote(150), QStringLiteral("обрыв	связи"));
      delete window;
    }
    // Rotated: the first five records gone, the last one too. The marks on what is left
    // are found by stamp and text; the last is dropped, with a word.
    QByteArray rotated;
    for (int i = 5; i < 290; ++i) rotated += at(i);
    QVERIFY(WriteFile(FPath, rotated));
    TCaptureWindow* window = OpenCaptureWindow(FPath);
    QVERIFY(WaitIndexed(window));
    TCaptureDocument* doc = window->Document();
    QTRY_COMPARE(doc->MarkedRecords(), (std::vector<std::uint64_t>{5, 145}));
    QCOMPARE(doc->MarkNote(145), QStringLiteral("обрыв	связи"));
    // Said in the status line (which a later word may take over).
    QCOMPARE(window->MarksFile()->LastSaid(), QStringLiteral("Меток не найдено в изменившемся файле: 1; они сняты."));
    // The file says what is marked now.
    QFile file(marksPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().count('\n'), 3);  // the header and two marks
  }

  // The timeline beside the scroll bar: a bucket per pixel row over the file's time, the
  // silence hatched, a click going to the first shown row at or after a bucket's start, the
  // rows in view outlined, the find's hits in their yellow; "Вид" hides it.
  void theTimelineShowsTheFileOverTimeAndGoesWhereItIsClicked() {
    std::vector<std::int64_t> times;
    QVERIFY(WriteFile(FPath, TimedRecords(&times)));
    TCaptureWindow* window = OpenCaptureWindow(FPath);
    QVERIFY(window != nullptr);
    QVERIFY(WaitIndexed(window));
    QVERIFY(QTest::qWaitForWindowExposed(window));
    TCaptureView* view = window->View();
    TCaptureDocument* doc = window->Document();
    TTimelineStrip* strip = view->Timeline();
    QVERIFY(strip->isVisible());
    QCOMPARE(strip->geometry().left(), view->viewport()->geometry().right() + 1);
    QVERIFY(strip->geometry().right() < view->verticalScrollBar()->mapTo(view, QPoint(0, 0)).x());
    QTRY_COMPARE(strip->Timeline().Records(), std::uint64_t{600});
    const auto& buckets = strip->Timeline().Buckets();
    QCOMPARE(static_cast<int>(buckets.size()), strip->height() - 2 * TTimelineStrip::kInset);
    const std::int64_t base = buckets.front().FromMs;
    const auto bucketOf = [&](std::int64_t ms) {
      for (std::size_t k = 0; k < buckets.size(); ++k)
        if (base + ms >= buckets[k].FromMs && base + ms < buckets[k].ToMs)
          return static_cast<int>(k);
      return -1;
    };
    const auto firstAtOrAfter = [&](int bucket) {
      std::size_t i = 0;
      const std::int64_t from = buckets[static_cast<std::size_t>(bucket)].FromMs;
      while (i < times.size() && base + times[i] < from) ++i;
      return i;
    };

    // Clicks: the start, the first part, the silence (its end), the second part, the end.
    const int silence = bucketOf(45000);
    QCOMPARE(buckets[static_cast<std::size_t>(silence)].Records(), std::uint64_t{0});
    QVERIFY(strip->BucketText(silence).endsWith(QStringLiteral("Записей нет")));
    const int n = static_cast<int>(buckets.size());
    for (const int k : {0, n / 6, silence, n * 3 / 4, n - 1}) {
      QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(8, strip->TopOfBucket(k)));
      QCOMPARE(view->CurrentRow(), static_cast<std::int64_t>(firstAtOrAfter(k)));
    }
    // Under a filter, the first shown row from there on.
    QSignalSpy filtered(doc, &TCaptureDocument::filterDone);
    QVERIFY(view->SetFilter({QStringLiteral("odd"), false, false}));
    QVERIFY(filtered.wait(5000) || filtered.count() > 0);
    QTRY_COMPARE(buckets[static_cast<std::size_t>(bucketOf(100))].Shown, std::uint64_t{1});
    for (const int k : {n / 6, silence, n * 3 / 4}) {
      QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(8, strip->TopOfBucket(k)));
      const std::size_t odd = firstAtOrAfter(k) | 1;  // the first odd record from there
      QCOMPARE(view->CurrentRow(), static_cast<std::int64_t>(odd / 2));
    }
    // The bucket of the first record after the silence, 10:01:30.000, record 300 (even).
    const int after = bucketOf(times[300]);
    int inIt = 0;
    int oddInIt = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
      if (bucketOf(times[i]) != after) continue;
      ++inIt;
      oddInIt += static_cast<int>(i % 2);
    }
    const QStringList text = strip->BucketText(after).split(QLatin1Char('\n'));
    QCOMPARE(text.size(), 3);
    const QRegularExpression span(
        QStringLiteral("^17-12-2026 10:01:[23]\\d\\.\\d{3} – 10:01:[23]\\d\\.\\d{3}$"));
    QVERIFY2(span.match(text[0]).hasMatch(), qPrintable(text[0]));
    QCOMPARE(text[1], QStringLiteral("Записей: %1").arg(inIt));
    QCOMPARE(text[2], QStringLiteral("Фильтр: %1 из %2").arg(oddInIt).arg(inIt));
    QVERIFY(view->SetFilter({}));

    // The rows in view outlined: from the top row's bucket to the last row's.
    view->ScrollToRow(400);
    QCoreApplication::processEvents();
    int first = -1;
    int last = -1;
    QVERIFY(strip->ViewBuckets(&first, &last));
    QCOMPARE(first, bucketOf(times[400]));
    QCOMPARE(last, bucketOf(times[400 + static_cast<std::size_t>(view->PageRows()) - 1]));
    const QList<int> outlined =
        RowsWith(strip->grab().toImage(), strip->palette().highlight().color());
    QVERIFY(!outlined.isEmpty());
    QCOMPARE(outlined.first(), strip->TopOfBucket(first) - 1);
    QCOMPARE(outlined.last(), strip->TopOfBucket(last + 1));

    // The silence hatched, and the one find hit in the find's yellow, there alone.
    const QList<int> hatched = RowsWith(strip->grab().toImage(), QColor(150, 150, 150));
    QVERIFY(hatched.contains(strip->TopOfBucket(silence)));
    QVERIFY(!hatched.contains(strip->TopOfBucket(bucketOf(times[100]))));
    QSignalSpy found(doc, &TCaptureDocument::findDone);
    QVERIFY(view->SetFindPattern({QStringLiteral("line 123 "), false, false}));
    QVERIFY(found.wait(5000) || found.count() > 0);
    const int hit = bucketOf(times[123]);
    QTRY_COMPARE(buckets[static_cast<std::size_t>(hit)].Found, std::uint64_t{1});
    const QList<int> yellow = RowsWith(strip->grab().toImage(), QColor(255, 222, 80));
    QVERIFY(!yellow.isEmpty());
    QVERIFY(yellow.first() >= strip->TopOfBucket(hit) - 1);
    QVERIFY(yellow.last() <= strip->TopOfBucket(hit + 1));

    // Hidden from the menu, the rows take its room; shown again.
    QAction* item = nullptr;
    for (QAction* action : window->findChildren<QAction*>())
      if (action->text() == QStringLiteral("Шкала времени")) item = action;
    QVERIFY(item != nullptr && item->isChecked());
    const int width = view->viewport()->width();
    item->trigger();
    QVERIFY(!strip->isVisible());
    QCOMPARE(view->viewport()->width(), width + TTimelineStrip::kWidth);
    QVERIFY(!ViewTimeline);
    item->trigger();
    QVERIFY(strip->isVisible());
    QCOMPARE(view->viewport()->width(), width);
    QVERIFY(ViewTimeline);
  }

  void ctrlWClosesTheViewer() {
    QPointer<TCaptureWindow> window = OpenCaptureWindow(FPath);
    QVERIFY(window != nullptr);
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    QTRY_VERIFY(window.isNull());
  }

  void aFileThatCannotBeOpenedIsSaid() {
    const QString missing = FDir.filePath(QStringLiteral("нет такого.log"));
    QVERIFY(OpenCaptureWindow(missing) == nullptr);
    QCOMPARE(FBoxes.size(), 1);
    QVERIFY(FBoxes[0].contains(QStringLiteral("нет такого.log")));
    QVERIFY(OpenCaptureWindow(FDir.path()) == nullptr);
    QCOMPARE(FBoxes.size(), 2);
    // An empty file opens, empty.
    const QString empty = FDir.filePath(QStringLiteral("empty.log"));
    QVERIFY(WriteFile(empty, {}));
    TCaptureWindow* window = OpenCaptureWindow(empty);
    QVERIFY(window != nullptr);
    QVERIFY(WaitIndexed(window));
    QCOMPARE(window->Document()->RowCount(), 0u);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->View()->SelectAll();
    QVERIFY(!window->View()->CopySelection());
  }

 private:
  QTemporaryDir FDir;
  QString FPath;
  QStringList FBoxes;
};

QTEST_MAIN(CaptureWindowTest)
#include "CaptureWindowTest.moc"
