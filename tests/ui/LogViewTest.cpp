// The live session's view: the whole session kept in its spool and shown by the capture
// view, the session's events as rows of their own, the spool's budget, and the find bar
// and the filter field over it.
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <atomic>
#include <chrono>

#include "capture/DeviceText.h"
#include "platform/Clock.h"
#include "reading/RecordScan.h"
#include "ui/FilterBox.h"
#include "ui/FindBar.h"
#include "ui/LogView.h"
#include "ui/TimelineStrip.h"

namespace {

// Four kinds of line, by the number's remainder of 4.
QString Tagged(int i) {
  // The kinds overlap on purpose-built words: "sent" is in remainders 0 and 1, "udp" in any case
  // in 1 and 2, lower-case "udp" and "raw" only in 2, Cyrillic only in 3. The expected counts in
  // the tests below rest on this, so a changed tag changes them too.
  static const QString kTags[] = {QStringLiteral("[TCP] sent"), QStringLiteral("[UDP] sent"),
                                  QStringLiteral("[udp-raw] got"),
                                  QStringLiteral("[WIFI] Ошибка связи")};
  return QStringLiteral("%1 %2").arg(i, 8, 10, QLatin1Char('0')).arg(kTags[i % 4]);
}

void AddTagged(TLogView& view, int from, int to, int perFlush = 1000) {
  for (int i = from; i < to; ++i) {
    view.AddLine(Tagged(i));
    if ((i + 1) % perFlush == 0) view.Flush();
  }
  view.Flush();
}

QString LineOf(const TCaptureRow& row) {
  return DecodeDeviceText(row.Bytes.data() + row.LineStart(), row.Bytes.size() - row.LineStart());
}

// The shown rows' lines; events as "event: <text>".
QStringList Shown(TLogView& view) {
  view.Flush();
  QStringList lines;
  for (const TCaptureRow& row : view.Document()->ReadRows(0, 1u << 20))
    lines << (row.Event ? QStringLiteral("event: ") : QString()) + LineOf(row);
  return lines;
}

// The fixed size keeps the number of lines in view about the same from test to test. Tests that
// look at positions, notes or scrolling call this first and must check the result, as the window
// may fail to appear in time.
bool Show(TLogView& view) {
  view.resize(545, 282);
  view.show();
  return QTest::qWaitForWindowExposed(&view);
}

// The note over the view whose text begins so; null when there is none shown.
QLabel* Note(TLogView& view, const QString& prefix) {
  // A label counts as visible only when its parents are shown too, so for a view that was never
  // shown this returns null whatever the notes say.
  for (QLabel* label : view.findChildren<QLabel*>())
    if (label->isVisible() && label->text().startsWith(prefix)) return label;
  return nullptr;
}

std::atomic<std::uint32_t> gTick{0};

std::uint32_t RealTick() {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

QPoint RowPoint(TLogView& view, int rowInSight) {
  const int height = QFontMetrics(view.font()).height();
  return QPoint(view.viewport()->width() / 2, rowInSight * height + height / 2);
}

}  // namespace

class LogViewTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> FSpools;

  QString SpoolFolder() const { return FSpools->path(); }

 private Q_SLOTS:
  void init() {
    FSpools = std::make_unique<QTemporaryDir>();
    TSessionLog::SetFolder(FSpools->path().toStdString());
  }
  void cleanup() {
    TSessionLog::SetFolder({});
    FSpools.reset();
  }

  // More lines than a bounded view ever kept, every one of them, in order, each with
  // the time it came to the millisecond; the view keeps to the newest.
  void theWholeSessionStaysInOrderAndTheEndIsFollowed() {
    TLogView view;
    QVERIFY(Show(view));
    constexpr int kLines = 60000;
    AddTagged(view, 0, kLines, 777);
    QTRY_COMPARE(view.Document()->RowCount(), std::uint64_t{kLines});
    const QStringList lines = view.Lines();
    QCOMPARE(lines.size(), kLines);
    for (const int i : {0, 1, 49999, 50000, kLines - 1}) QCOMPARE(lines[i], Tagged(i));
    const std::vector<TCaptureRow> rows = view.Document()->ReadRows(0, 3);
    QCOMPARE(rows.size(), std::size_t{3});
    for (const TCaptureRow& row : rows) QCOMPARE(row.StampLength, std::uint8_t{reading::kMsStampLength});
    QVERIFY(view.Following());
    QScrollBar* bar = view.verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(view.TopRow() + static_cast<std::uint64_t>(view.PageRows()), std::uint64_t{kLines});
    // Time since the previous row, as the steady clock measured it.
    view.SetTimeShown(TCaptureView::TTimeShown::SincePrevious);
    QVERIFY(view.TimeText(kLines - 1).startsWith(QLatin1Char('+')));
    QVERIFY(!view.TimeText(kLines - 1).startsWith(QLatin1String("+-")));
  }

  // The time between rows is the steady clock's: a wall clock set back during the
  // session (here: the steady tick moves, the wall clock stands) changes no difference.
  void theTimeBetweenRowsIsTheSteadyClocks() {
    gTick = 4294966000u;  // the 32-bit tick wraps on the way
    platform::SetClockHooks({[] { return gTick.load(); }, [](std::uint32_t ms) { gTick += ms; }});
    TLogView view;
    view.AddLine(QStringLiteral("a"));
    gTick += 5000;
    view.AddLine(QStringLiteral("b"));
    gTick += 250;
    view.AddLine(QStringLiteral("c"));
    view.AddLine(QStringLiteral("d"));
    view.Flush();
    platform::SetClockHooks({});
    const std::vector<TCaptureRow> rows = view.Document()->ReadRows(0, 4);
    QCOMPARE(rows.size(), std::size_t{4});
    const auto between = [&rows](std::size_t i) { return rows[i].Ms - rows[i - 1].Ms; };
    // The wall clock's own milliseconds between the calls come on top.
    QVERIFY2(between(1) >= 5000 && between(1) < 5100, qPrintable(QString::number(between(1))));
    QVERIFY2(between(2) >= 250 && between(2) < 350, qPrintable(QString::number(between(2))));
    QVERIFY2(between(3) >= 0 && between(3) < 100, qPrintable(QString::number(between(3))));
    view.SetTimeShown(TCaptureView::TTimeShown::SincePrevious);
    QVERIFY2(view.TimeText(1).startsWith(QStringLiteral("+5.0")), qPrintable(view.TimeText(1)));
    view.SetTimeShown(TCaptureView::TTimeShown::SinceFirst);
    QVERIFY2(view.TimeText(3).startsWith(QStringLiteral("+0:00:05.2")), qPrintable(view.TimeText(3)));
  }

  // The spool is the user's alone, goes with a clear and with the view, and one that
  // no running program holds is removed at the next start.
  void theSpoolIsPrivateAndGoesWithTheView() {
    QString path;
    {
      TLogView view;
      QVERIFY(view.IsEmpty());
      QVERIFY(view.Log().SpoolPath().isEmpty());  // none before the first line
      view.AddLine(QStringLiteral("first"));
      QVERIFY(!view.IsEmpty());
      view.Flush();
      path = view.Log().SpoolPath();
      QVERIFY(path.startsWith(SpoolFolder()));
      QVERIFY(QFileInfo::exists(path));
      if (QSysInfo::productType() != QLatin1String("windows"))
        QCOMPARE(QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);

      // A left-over of a program that ended, and one of a program still running.
      const QString left = SpoolFolder() + QStringLiteral("/session-99999999-0.spool");
      QFile leftover(left);
      QVERIFY(leftover.open(QIODevice::WriteOnly));
      leftover.write("old\r\n");
      leftover.close();
      QCOMPARE(TSessionLog::RemoveLeftovers(), 1);
      QVERIFY(!QFileInfo::exists(left));
      QVERIFY(QFileInfo::exists(path));

      view.ClearLines();
      QVERIFY(view.IsEmpty());
      QVERIFY(!QFileInfo::exists(path));
      QCOMPARE(view.Document()->RowCount(), std::uint64_t{0});
      view.AddLine(QStringLiteral("after the clear"));
      QCOMPARE(view.Lines(), QStringList{QStringLiteral("after the clear")});
      path = view.Log().SpoolPath();
      QVERIFY(QFileInfo::exists(path));
    }
    QVERIFY(!QFileInfo::exists(path));
  }

  // A spool that cannot be made is said, and nothing else breaks.
  void aSpoolThatCannotBeMadeIsSaid() {
    QFile blocker(SpoolFolder() + QStringLiteral("/file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TSessionLog::SetFolder((SpoolFolder() + QStringLiteral("/file/sessions")).toStdString());
    TLogView view;
    QSignalSpy problems(&view.Log(), &TSessionLog::problem);
    view.AddLine(QStringLiteral("lost"));
    view.Flush();
    view.AddLine(QStringLiteral("lost too"));
    view.Flush();
    QCOMPARE(problems.size(), 1);  // said once
    QVERIFY(problems.first().at(0).toString().startsWith(QStringLiteral("Журнал сеанса не ведётся")));
    QCOMPARE(view.Document()->RowCount(), std::uint64_t{0});
  }

  // Events are rows of their own: not lines, found by find, left out by a filter
  // unless it is asked to keep them.
  void eventsAreRowsOfTheirOwn() {
    TLogView view;
    view.AddEvent(QStringLiteral("Сеанс начат: устройство ZD1"));
    AddTagged(view, 0, 8);
    view.AddEvent(QStringLiteral("Сеанс остановлен"));
    view.Flush();
    QCOMPARE(view.Lines().size(), 8);
    QStringList shown = Shown(view);
    QCOMPARE(shown.first(), QStringLiteral("event: Сеанс начат: устройство ZD1"));
    QCOMPARE(shown.last(), QStringLiteral("event: Сеанс остановлен"));

    QVERIFY(view.SetFindPattern({QStringLiteral("сеанс"), false, false}));
    QTRY_COMPARE(view.FindMatchCount(), std::int64_t{2});

    QVERIFY(view.SetFilter({QStringLiteral("с"), false, false}));  // in the events, and in [WIFI]'s lines
    QTRY_COMPARE(Shown(view), (QStringList{Tagged(3), Tagged(7)}));
    view.Document()->SetFilterKeepsEvents(true);
    shown = Shown(view);
    QCOMPARE(shown.size(), 4);
    QCOMPARE(shown.first(), QStringLiteral("event: Сеанс начат: устройство ZD1"));
    QVERIFY(view.SetFilter({QStringLiteral("WIFI"), true, false}));
    QTRY_COMPARE(Shown(view).size(), 4);  // the events whatever the pattern
  }

  // Filter and find go on over the lines that come after them.
  void aFilterAndAFindKeepUpWithNewLines() {
    TLogView view;
    QVERIFY(Show(view));
    AddTagged(view, 0, 400);
    QVERIFY(view.SetFilter({QStringLiteral("udp"), false, false}));
    QVERIFY(view.SetFindPattern({QStringLiteral("raw"), false, false}));
    QTRY_COMPARE(view.Document()->RowCount(), std::uint64_t{200});
    QTRY_COMPARE(view.FindMatchCount(), std::int64_t{100});
    for (int i = 400; i < 1000; ++i) {
      view.AddLine(Tagged(i));
      if (i % 37 == 0) QCoreApplication::processEvents();
    }
    QTRY_COMPARE(view.Document()->RowCount(), std::uint64_t{500});
    QTRY_COMPARE(view.FindMatchCount(), std::int64_t{250});
    QCOMPARE(Shown(view).last(), Tagged(998));
    QVERIFY(view.Following());
    QLabel* badge = Note(view, QStringLiteral("Фильтр"));
    QVERIFY(badge != nullptr);
    QCOMPARE(badge->text(), QStringLiteral("Фильтр: 500 из 1000"));
  }

  // The timeline keeps up with the session: a minute without lines is a gap between the
  // first lines and the next, the lines and events that come later are counted as they
  // come, a filter's rows as soon as it is done, and the head let go of leaves it.
  void theTimelineKeepsUpWithTheSession() {
    // The steady tick runs as the real one does, and jumps where the test says: the wall
    // clock and it keep step between the jumps, as they do on a machine (a tick standing
    // still while the wall clock runs would be a clock set back at every line).
    gTick = 1000;
    platform::SetClockHooks({[] { return gTick.load() + RealTick(); }, [](std::uint32_t ms) { gTick += ms; }});
    const auto restore = qScopeGuard([] { platform::SetClockHooks({}); });
    TLogView view;
    QVERIFY(Show(view));
    TTimelineStrip* strip = view.Timeline();
    QVERIFY(strip->isVisible());
    AddTagged(view, 0, 300);
    QTRY_COMPARE(strip->Timeline().Records(), std::uint64_t{300});
    gTick += 60000;
    AddTagged(view, 300, 600);
    QTRY_COMPARE(strip->Timeline().Records(), std::uint64_t{600});
    const auto& buckets = strip->Timeline().Buckets();
    const auto n = static_cast<int>(buckets.size());
    QVERIFY(n > 100);
    // The first lines at the start, the rest at the end, nothing between.
    const auto recordsIn = [&](int from, int to) {
      std::uint64_t records = 0;
      for (int k = from; k < to; ++k) records += buckets[static_cast<std::size_t>(k)].Records();
      return records;
    };
    QCOMPARE(recordsIn(0, 2), std::uint64_t{300});
    QCOMPARE(recordsIn(2, n - 2), std::uint64_t{0});
    QCOMPARE(recordsIn(n - 2, n), std::uint64_t{300});

    // Half a minute on, an event and more lines: counted at the new end.
    gTick += 30000;
    view.AddEvent(QStringLiteral("Сеанс остановлен"));
    AddTagged(view, 600, 700);
    QTRY_COMPARE(strip->Timeline().Records(), std::uint64_t{701});
    QCOMPARE(recordsIn(n - 2, n), std::uint64_t{101});
    QCOMPARE(buckets.back().Events + buckets[buckets.size() - 2].Events, std::uint64_t{1});
    const int silence = n / 3;  // a minute of the 90 s
    QCOMPARE(buckets[static_cast<std::size_t>(silence)].Records(), std::uint64_t{0});

    // A filter: its rows per bucket once it is done.
    QSignalSpy filtered(view.Document(), &TCaptureDocument::filterDone);
    QVERIFY(view.SetFilter({QStringLiteral("[UDP]"), true, false}));
    QVERIFY(filtered.wait(5000) || filtered.count() > 0);
    QTRY_COMPARE(buckets.front().Shown + buckets[1].Shown, std::uint64_t{75});

    // The head let go of: what is left from the start.
    QCOMPARE(view.Document()->DropHead(static_cast<std::uint64_t>(view.Document()->RecordOffset(256))),
             std::uint64_t{256});
    QTRY_COMPARE(strip->Timeline().Records(), std::uint64_t{701 - 256});
    QCOMPARE(recordsIn(0, 2), std::uint64_t{44});
  }

  // A press pauses following; a drag selects across rows while lines come, and the
  // selection and the rows in sight stay on their records.
  void aDragSelectsWhileLinesCome() {
    TLogView view;
    QVERIFY(Show(view));
    AddTagged(view, 0, 500);
    QTRY_COMPARE(view.TopRow() + static_cast<std::uint64_t>(view.PageRows()), std::uint64_t{500});
    const std::uint64_t top = view.TopRow();
    QSignalSpy following(&view, &TCaptureView::followingChanged);
    QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, RowPoint(view, 2));
    QVERIFY(!view.Following());
    QCOMPARE(following.size(), 1);
    AddTagged(view, 500, 700);
    QCoreApplication::processEvents();
    QTest::mouseMove(view.viewport(), RowPoint(view, 5));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, RowPoint(view, 5));
    AddTagged(view, 700, 900);
    QCoreApplication::processEvents();
    QCOMPARE(view.TopRow(), top);
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    QVERIFY(view.Selection(&first, &last));
    QCOMPARE(first, top + 2);
    QCOMPARE(last, top + 5);
    QCOMPARE(view.RowsSincePause(), std::uint64_t{400});
    QLabel* note = Note(view, QStringLiteral("Пауза"));
    QVERIFY(note != nullptr);
    QCOMPARE(note->text(), QStringLiteral("Пауза: новых строк 400. End — к концу"));
    QVERIFY(view.SelectionText().endsWith(Tagged(static_cast<int>(top) + 5)));
    QTest::keyClick(&view, Qt::Key_End);
    QVERIFY(view.Following());
    QCOMPARE(view.TopRow() + static_cast<std::uint64_t>(view.PageRows()), std::uint64_t{900});
  }

  // Past its budget the spool lets its oldest part go; the view says so, keeps what is
  // left in order, and the rows in sight, the selection and the events stay on theirs.
  void pastTheBudgetTheOldestPartGoes() {
    TLogView view;
    QVERIFY(Show(view));
    view.Log().SetBudget(std::uint64_t{1} << 20);
    view.AddEvent(QStringLiteral("Сеанс начат"));
    const QString padding(40, QLatin1Char('x'));
    constexpr int kLines = 30000;  // about 2.4 MB
    QSignalSpy drops(view.Document(), &TCaptureDocument::headDropped);
    for (int i = 0; i < kLines; ++i) {
      view.AddLine(Tagged(i) + padding);
      if (i == 25000) view.AddEvent(QStringLiteral("Категории отправлены заново: TCP"));
      if (i % 500 == 0) view.Flush();
    }
    view.Flush();
    TCaptureDocument* doc = view.Document();
    QVERIFY(doc->HeadOffset() > 0);
    QVERIFY(doc->RecordCount() < kLines);
    // What stays is the newest three quarters of the budget, give or take a flush.
    const auto spoolKept = static_cast<std::uint64_t>(QFileInfo(view.Log().SpoolPath()).size()) - doc->HeadOffset();
    QVERIFY2(spoolKept > (std::uint64_t{1} << 20) / 2 && spoolKept <= (std::uint64_t{1} << 20),
             qPrintable(QString::number(spoolKept)));
    const QStringList lines = view.Lines();
    QCOMPARE(lines.last(), Tagged(kLines - 1) + padding);
    const int firstKept = lines.first().left(8).toInt();
    QVERIFY(firstKept > 0);
    for (int i = 0; i < lines.size(); i += 997) QCOMPARE(lines[i], Tagged(firstKept + i) + padding);
    const QStringList shown = Shown(view);
    QVERIFY(shown.contains(QStringLiteral("event: Категории отправлены заново: TCP")));
    const auto dropped = std::find_if(shown.begin(), shown.end(), [](const QString& s) {
      return s.startsWith(QStringLiteral("event: Начало сеанса отброшено: "));
    });
    QVERIFY(dropped != shown.end());
    // The disk is given back; where the system cannot (Wine has no sparse files), the row
    // says so with the system's reason.
    if (QSysInfo::productType() != QLatin1String("windows"))
      QVERIFY2(!dropped->contains(QStringLiteral("не освобождено")), qPrintable(*dropped));
    else if (dropped->contains(QStringLiteral("не освобождено")))
      QVERIFY(!dropped->endsWith(QStringLiteral("освобождено: ")));
    QVERIFY(!shown.contains(QStringLiteral("event: Сеанс начат")));
    QCOMPARE(view.TopRow() + static_cast<std::uint64_t>(view.PageRows()), doc->RowCount());
    // Records keep their numbers as counted in the session: every line, the two events and
    // a row for each drop, the dropped ones included.
    QCOMPARE(doc->DroppedRecords() + doc->RecordCount(),
             static_cast<std::uint64_t>(kLines + 2 + drops.size()));

    // A filter and a find over what is left, and both carried on over the records that
    // come after another drop.
    QVERIFY(view.SetFilter({QStringLiteral("[UDP]"), true, false}));
    QVERIFY(view.SetFindPattern({QStringLiteral("0 [UDP]"), true, false}));
    QTRY_VERIFY(doc->Task() == TCaptureDocument::TTask::None);
    const std::uint64_t headBefore = doc->HeadOffset();
    for (int i = kLines; i < 2 * kLines; ++i) {
      view.AddLine(Tagged(i) + padding);
      if (i % 500 == 0) {
        view.Flush();
        QCoreApplication::processEvents();
      }
    }
    view.Flush();
    QVERIFY(doc->HeadOffset() > headBefore);
    QTRY_VERIFY(doc->Task() == TCaptureDocument::TTask::None);
    const QStringList kept = view.Lines();
    const auto udp = static_cast<std::uint64_t>(
        std::count_if(kept.begin(), kept.end(), [](const QString& l) { return l.contains(QStringLiteral("[UDP]")); }));
    const auto found = static_cast<std::int64_t>(
        std::count_if(kept.begin(), kept.end(), [](const QString& l) { return l.contains(QStringLiteral("0 [UDP]")); }));
    QTRY_COMPARE(doc->RowCount(), udp);
    QTRY_COMPARE(view.FindMatchCount(), found);
    QCOMPARE(Shown(view).last(), Tagged(2 * kLines - 3) + padding);
    QVERIFY(QFileInfo(view.Log().SpoolPath()).size() > static_cast<qint64>(doc->HeadOffset()));
  }

  // A click in the margin marks the row and a second one unmarks it; marks stay on their
  // records while lines come, and go with a clear.
  void aClickInTheMarginMarksTheRow() {
    TLogView view;
    QVERIFY(Show(view));
    AddTagged(view, 0, 100);
    view.SetFollowing(false);
    view.ScrollToRow(40);
    QWidget* margin = nullptr;
    for (QWidget* w : view.findChildren<QWidget*>())
      if (w->parentWidget() == &view && w->geometry().right() < view.viewport()->geometry().left() &&
          w->isVisible())
        margin = w;
    QVERIFY(margin != nullptr);
    QTest::mouseClick(margin, Qt::LeftButton, {}, QPoint(4, RowPoint(view, 2).y()));
    QCOMPARE(view.Document()->MarkedRecords(), std::vector<std::uint64_t>{42});
    AddTagged(view, 100, 200);
    QTest::keyClick(&view, Qt::Key_Home);
    QVERIFY(view.NextMark(true));
    QCOMPARE(view.CurrentRow(), std::int64_t{42});
    view.ScrollToRow(40);
    QTest::mouseClick(margin, Qt::LeftButton, {}, QPoint(4, RowPoint(view, 2).y()));
    QVERIFY(view.Document()->MarkedRecords().empty());
    view.Document()->ToggleMark(7);
    view.ClearLines();
    QVERIFY(view.Document()->MarkedRecords().empty());
  }

  // ---- Patterns, and the find bar and the filter field over the view

  void aPatternMatchesWhereItOccurs_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("regex");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("spans");  // "start+length ..."; empty: no match
    // In "xAbyab" the matches are "Ab" at 1 and "ab" at 4, each 2 long. Match case below leaves
    // only the second.
    QTest::newRow("text, any case") << "ab" << false << false << "xAbyab"
                                    << "1+2 4+2";
    QTest::newRow("text, match case") << "ab" << true << false << "xAbyab"
                                      << "4+2";
    // Offsets count characters, not bytes: six letters, a colon and a space put the second word at
    // 8.
    QTest::newRow("Cyrillic, any case") << "ошибка" << false << false << "Ошибка: ОШИБКА"
                                        << "0+6 8+6";
    // As plain text the dot stands for itself, so "abc" is passed over and only the "a.c" at 4 is
    // found.
    QTest::newRow("text that looks like an expression") << "a.c" << false << false << "abc a.c"
                                                        << "4+3";
    QTest::newRow("expression, any case") << "a.c" << false << true << "ABC a.c"
                                          << "0+3 4+3";
    QTest::newRow("expression, match case") << "a.c" << true << true << "ABC a.c"
                                            << "4+3";
    // A match of no length is still a match, so the line counts as matching and has one span, 0+0.
    QTest::newRow("expression matching nothing in an empty line") << "^$" << false << true << ""
                                                                  << "0+0";
    QTest::newRow("no match") << "zz" << false << false << "abc"
                              << "";
    // An empty pattern is valid, yet finds nothing, unlike an empty expression, which would match
    // everywhere.
    QTest::newRow("empty pattern matches no line") << "" << false << false << "abc"
                                                   << "";
  }
  void aPatternMatchesWhereItOccurs() {
    QFETCH(QString, text);
    QFETCH(bool, matchCase);
    QFETCH(bool, regex);
    QFETCH(QString, line);
    QFETCH(QString, spans);
    const TTextMatcher matcher(TTextPattern{text, matchCase, regex});
    QVERIFY(matcher.IsValid());
    // Matches() and Spans() must agree: a line matches exactly when it has at least one span.
    QCOMPARE(matcher.Matches(line), !spans.isEmpty());
    QStringList found;
    for (const TTextSpan& span : matcher.Spans(line))
      found << QStringLiteral("%1+%2").arg(span.Start).arg(span.Length);
    QCOMPARE(found.join(QLatin1Char(' ')), spans);
  }


  void aBadExpressionIsRefusedAndShown() {
    TLogView view;
    AddTagged(view, 0, 40);
    QVERIFY(view.SetFilter({"udp", false, false}));
    QTRY_COMPARE(view.Document()->RowCount(), std::uint64_t{20});
    QVERIFY(!view.SetFilter({"([", false, true}));
    QCOMPARE(view.Document()->Filter().Pattern().Text, QStringLiteral("udp"));  // nothing changed
    QVERIFY(!view.SetFindPattern({"a(", false, true}));
    QCOMPARE(view.FindMatchCount(), 0);

    TFindBar bar(&view);
    bar.Open();
    bar.Regex()->setChecked(true);
    bar.Field()->setText(QStringLiteral("(udp"));
    QCOMPARE(bar.Count()->text(), QStringLiteral("Ошибка в выражении"));
    const QColor bad = bar.Field()->palette().color(QPalette::Base);
    QVERIFY(bad.red() > bad.green() && bad.red() > bad.blue());
    bar.Field()->setText(QStringLiteral("(raw|tcp)"));
    QTRY_COMPARE(bar.Count()->text(), QStringLiteral("Совпадений: 10"));  // of the 20 shown
    bar.Field()->setText(QStringLiteral("nowhere"));
    QTRY_COMPARE(bar.Count()->text(), QStringLiteral("Не найдено"));

    TFilterBox box(&view);
    box.setText(QStringLiteral("[udp"));
    box.RegexAction()->setChecked(true);
    box.ApplyNow();
    const QColor boxBad = box.palette().color(QPalette::Base);
    QVERIFY(boxBad.red() > boxBad.green() && boxBad.red() > boxBad.blue());
    QVERIFY(!box.toolTip().isEmpty());
    QCOMPARE(view.Document()->Filter().Pattern(), (TTextPattern{"udp", false, false}));
  }

  void theFilterFieldAppliesAfterAPauseAndEscClearsIt() {
    TLogView view;
    AddTagged(view, 0, 40);
    TFilterBox box(&view);
    box.resize(200, 20);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.setFocus();
    QCOMPARE(box.placeholderText(), QStringLiteral("Фильтр"));
    QTest::keyClicks(&box, QStringLiteral("wifi"));
    QVERIFY(!view.FilterActive());  // not per key
    QTRY_VERIFY_WITH_TIMEOUT(view.FilterActive(), 2000);
    QTRY_COMPARE(view.Document()->RowCount(), std::uint64_t{10});
    box.MatchCaseAction()->trigger();  // "wifi" no longer matches "[WIFI]"
    QTRY_COMPARE(view.Document()->RowCount(), std::uint64_t{0});
    QTest::keyClick(&box, Qt::Key_Escape);
    QVERIFY(box.text().isEmpty());
    QVERIFY(!view.FilterActive());
    QCOMPARE(view.Document()->RowCount(), std::uint64_t{40});
  }

  void nextAndPreviousWrapOverTheShownLines_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QList<int>>("nextLines");      // lines selected by Enter, one after another
    QTest::addColumn<QList<int>>("previousLines");  // then by Shift+Enter
    // "raw" is in lines 2, 6, 10 of 0..11; "006 " hides all but line 6.
    QTest::newRow("no filter") << "" << QList<int>{2, 6, 10, 2} << QList<int>{10, 6, 2, 10};
    QTest::newRow("a filter showing one of them") << "006 " << QList<int>{6, 6} << QList<int>{6, 6};
  }
  void nextAndPreviousWrapOverTheShownLines() {
    QFETCH(QString, filter);
    QFETCH(QList<int>, nextLines);
    QFETCH(QList<int>, previousLines);
    TLogView view;
    QVERIFY(Show(view));
    AddTagged(view, 0, 12);
    QVERIFY(view.SetFilter({filter, false, false}));
    QTRY_VERIFY(filter.isEmpty() || view.Document()->RowCount() == 1);
    TFindBar bar(&view);
    bar.Open();
    QTest::keyClicks(bar.Field(), QStringLiteral("RAW"));
    QTRY_VERIFY(view.FindMatchCount() >= 0);
    const auto lineOfCurrent = [&view] {
      const std::vector<TCaptureRow> rows =
          view.Document()->ReadRows(static_cast<std::uint64_t>(view.CurrentRow()), 1);
      return rows.empty() ? -1 : LineOf(rows.front()).left(8).toInt();
    };
    for (int line : nextLines) {
      QTest::keyClick(bar.Field(), Qt::Key_Return);
      QCOMPARE(lineOfCurrent(), line);
    }
    for (int line : previousLines) {
      QTest::keyClick(bar.Field(), Qt::Key_Return, Qt::ShiftModifier);
      QCOMPARE(lineOfCurrent(), line);
    }
    QVERIFY(!view.Following());  // a find jump pauses
  }

  void withTheBarClosedFindNextUsesTheLastPattern() {
    TLogView view;
    AddTagged(view, 0, 12);
    TFindBar bar(&view);
    bar.Open();
    bar.Field()->setText(QStringLiteral("wifi"));
    QTRY_COMPARE(view.FindMatchCount(), std::int64_t{3});
    QTest::keyClick(bar.Field(), Qt::Key_Escape);
    QVERIFY(!bar.isVisible());
    QCOMPARE(view.FindMatchCount(), 0);
    view.ScrollToRow(0);
    QVERIFY(view.FindNext());
    QTRY_COMPARE(view.CurrentRow(), std::int64_t{3});
    QVERIFY(view.FindPrevious());
    QCOMPARE(view.CurrentRow(), std::int64_t{11});
    QVERIFY(!TLogView().FindNext());  // nothing ever looked for
  }

  void theFindBarFitsUnderTheView() {
    TLogView view;
    TFindBar bar(&view);
    bar.setFont(QFont(QStringLiteral("Tahoma"), 8));
    bar.Open();
    bar.Count()->setText(QStringLiteral("Ошибка в выражении"));  // the longest it says
    // 545 is the width the other tests give the view.
    QVERIFY2(bar.minimumSizeHint().width() <= 545,
             qPrintable(QString::number(bar.minimumSizeHint().width())));
    QVERIFY2(bar.sizeHint().height() <= 24, qPrintable(QString::number(bar.sizeHint().height())));
    QVERIFY(bar.PreviousButton()->toolTip().contains(QStringLiteral("Shift+F3")));
    QVERIFY(bar.NextButton()->toolTip().contains(QStringLiteral("F3")));
  }
};

// Makes a main() with a QApplication, which widgets need. The .moc include below is required
// because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(LogViewTest)
#include "LogViewTest.moc"
