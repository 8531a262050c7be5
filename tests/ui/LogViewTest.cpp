// The log view: a bounded number of lines, the newest kept, the end followed; its
// filter, find, pause and copy, with the find bar and the filter field.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>
#include <QtTest>

#include "ui/FilterBox.h"
#include "ui/FindBar.h"
#include "ui/LogView.h"

namespace {
// Pads to eight digits, so 7 gives "00000007 [TCP] line". Every number makes a different line,
// which lets a test tell exactly which lines were kept or lost.
QString Numbered(int i) {
  return QStringLiteral("%1 [TCP] line").arg(i, 8, 10, QLatin1Char('0'));
}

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

void AddTagged(TLogView& view, int from, int to, int perFlush) {
  for (int i = from; i < to; ++i) {
    view.AddLine(Tagged(i));
    if ((i + 1) % perFlush == 0) view.Flush();
  }
  // Takes in the remainder of an uneven last batch, so callers can check the view at once.
  view.Flush();
}

// Reads the document block by block and skips the hidden ones, since a filtered-out line stays in
// the document as an invisible block. This gives a result that doesn't depend on the view's own
// counters.
QStringList ShownLines(TLogView& view) {
  view.Flush();
  QStringList lines;
  // An empty QTextDocument still has one block, which would otherwise be returned as one empty
  // line.
  if (view.document()->isEmpty()) return lines;
  for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next())
    if (b.isVisible()) lines << b.text();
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

// Asks which line lies two pixels inside the top left corner of the viewport, so a line only
// partly in view counts too. It depends on the scroll position, not on the document's first line.
QString TopLine(TLogView& view) {
  return view.cursorForPosition(QPoint(2, 2)).block().text();
}

// The same test two pixels above the viewport's lower edge. If the text ends higher up, the
// nearest line is returned.
QString BottomLine(TLogView& view) {
  return view.cursorForPosition(QPoint(2, view.viewport()->height() - 2)).block().text();
}

// The note over the view whose text begins so; null when there is none shown.
QLabel* Note(TLogView& view, const QString& prefix) {
  // A label counts as visible only when its parents are shown too, so for a view that was never
  // shown this returns null whatever the notes say.
  for (QLabel* label : view.findChildren<QLabel*>())
    if (label->isVisible() && label->text().startsWith(prefix)) return label;
  return nullptr;
}

// Sends a wheel turn to the middle of the widget. The angle is in eighths of a degree, 120 to a
// notch of a common mouse; positive turns scroll up, towards older lines.
void Wheel(QWidget* target, int angle) {
  const QPointF at(target->width() / 2.0, target->height() / 2.0);
  QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  // sendEvent delivers at once, so the scroll and any pause it causes are done when Wheel returns.
  QApplication::sendEvent(target, &event);
}

// Also true when all the text fits, since value and maximum are then both 0. A test that wants to
// see scrolling has to add more lines than fit first.
bool AtEnd(TLogView& view) {
  return view.verticalScrollBar()->value() == view.verticalScrollBar()->maximum();
}

// Counts the paint events each watched widget gets.
class TPaintCount : public QObject {
 public:
  explicit TPaintCount(std::initializer_list<QWidget*> widgets) {
    for (QWidget* w : widgets) {
      // The zero entry made here is what Reset later finds, so a watched widget has a count even
      // before its first paint.
      FCounts[w] = 0;
      w->installEventFilter(this);
    }
  }
  // value() gives 0 for a widget that isn't watched and adds no entry for it.
  int operator[](QWidget* w) const { return FCounts.value(w); }
  void Reset() {
    for (auto it = FCounts.begin(); it != FCounts.end(); ++it) it.value() = 0;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The cast holds because the constructor installs this filter on widgets only.
    if (event->type() == QEvent::Paint) ++FCounts[static_cast<QWidget*>(watched)];
    // False lets the event go on to the widget, so counting doesn't stop the painting.
    return false;
  }

 private:
  QHash<QWidget*, int> FCounts;
};
}  // namespace

// QtTest runs each private slot as a test of its own. A slot ending in _data fills the table for
// the slot of the same name, which then runs once per row and reads its columns with QFETCH, by
// the same name and type.
class LogViewTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void aFullViewKeepsTheNewestLinesInOrder_data() {
    QTest::addColumn<int>("perRefresh");
    QTest::addColumn<int>("total");
    const int cap = TLogView::kCapacity;
    // Many small refreshes, with the oldest 123 lines pushed out over the last of them.
    QTest::newRow("a few at a time") << 7 << cap + 123;
    QTest::newRow("one refresh overflows by one") << cap + 1 << cap + 1;
    // All lines wait for a single refresh, and the first cap + 5 of them must never be left in the
    // view.
    QTest::newRow("more than the view holds at once") << cap * 2 + 5 << cap * 2 + 5;
    // The flush falls on the line that fills the view. The extra one is added after it and not
    // flushed, as (cap + 1) % cap is 1, so Lines() must take in waiting lines itself.
    QTest::newRow("full, then one more") << cap << cap + 1;
  }
  void aFullViewKeepsTheNewestLinesInOrder() {
    QFETCH(int, perRefresh);
    QFETCH(int, total);
    TLogView view;
    for (int i = 0; i < total; ++i) {
      view.AddLine(Numbered(i));
      if ((i + 1) % perRefresh == 0) view.Flush();
    }
    const QStringList lines = view.Lines();
    // A failed QCOMPARE leaves the test, so first() and last() below aren't called on an empty
    // list.
    QCOMPARE(lines.size(), TLogView::kCapacity);
    QCOMPARE(view.document()->blockCount(), TLogView::kCapacity);
    QCOMPARE(lines.first(), Numbered(total - TLogView::kCapacity));
    QCOMPARE(lines.last(), Numbered(total - 1));
    for (int i = 1; i < lines.size(); ++i) {
      if (lines[i] != Numbered(total - TLogView::kCapacity + i))
        QFAIL(qPrintable(QStringLiteral("line %1 is %2").arg(i).arg(lines[i])));
    }
  }

  void aShownFullViewFollowsTheEnd() {
    TLogView view;
    QVERIFY(Show(view));
    // Four rounds of half the capacity: the first two fill the view, and each of the last two also
    // cuts half a view of lines at the top. The end must be followed in both states.
    for (int round = 0; round < 4; ++round) {
      for (int i = 0; i < TLogView::kCapacity / 2; ++i)
        view.AddLine(Numbered(round * TLogView::kCapacity / 2 + i));
      view.Flush();
      // Lets queued layout and scroll work run, so the scroll bar is looked at in its settled
      // state.
      QCoreApplication::processEvents();
      QVERIFY(AtEnd(view));
    }
    const QTextBlock last = view.document()->lastBlock();
    // Four halves make 2 * cap lines numbered from 0, so the newest is 2 * cap - 1.
    QCOMPARE(last.text(), Numbered(2 * TLogView::kCapacity - 1));
    // The line at the bottom of the window is the newest.
    QCOMPARE(BottomLine(view), last.text());
  }

  // ---- What find and filter match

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

  // ---- Filter

  void aFilterShowsOnlyMatchingLinesWhileLinesKeepComing_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("regex");
    QTest::addColumn<int>("every");
    QTest::addColumn<QList<int>>("shownRemainders");  // of the line's number
    QTest::newRow("text, any case") << "udp" << false << false << 4 << QList<int>{1, 2};
    // With match case on, "[UDP]" drops out and only "[udp-raw]" is left.
    QTest::newRow("text, match case") << "udp" << true << false << 4 << QList<int>{2};
    QTest::newRow("Cyrillic, any case") << "ОШИБКА" << false << false << 4 << QList<int>{3};
    // The number must end in 0 or 5 and the kind must be [TCP], a multiple of 4. Both hold only
    // for multiples of 20, hence `every` is 20 here and 100 of the 2,000 lines are shown.
    QTest::newRow("expression") << "^\\d{7}[05] \\[TCP\\]" << true << true << 20 << QList<int>{0};
    QTest::newRow("expression, any case") << "\\[UDP" << false << true << 4 << QList<int>{1, 2};
  }
  void aFilterShowsOnlyMatchingLinesWhileLinesKeepComing() {
    QFETCH(QString, text);
    QFETCH(bool, matchCase);
    QFETCH(bool, regex);
    QFETCH(int, every);
    QFETCH(QList<int>, shownRemainders);
    TLogView view;
    QVERIFY(Show(view));
    // One half of the lines is there before the filter is set and the other half comes after it in
    // odd batches, so both the pass over old lines and the check of new ones are covered.
    AddTagged(view, 0, 1000, 1000);
    QVERIFY(view.SetFilter({text, matchCase, regex}));
    QVERIFY(view.FilterActive());
    AddTagged(view, 1000, 2000, 37);

    QStringList expected;
    QStringList all;
    for (int i = 0; i < 2000; ++i) {
      all << Tagged(i);
      if (shownRemainders.contains(i % every)) expected << Tagged(i);
    }
    QCOMPARE(ShownLines(view), expected);
    QCOMPARE(view.ShownLineCount(), expected.size());
    QCOMPARE(view.HeldLineCount(), 2000);
    QCOMPARE(view.Lines(), all);  // the export and the rest still see every line
    QLabel* badge = Note(view, QStringLiteral("Фильтр:"));
    QVERIFY(badge);
    // For "udp" two kinds of four are shown, so the note reads 1000 of 2000.
    QCOMPARE(badge->text(), QStringLiteral("Фильтр: %1 из 2000").arg(expected.size()));

    // An empty pattern takes the filter off and counts as accepted.
    QVERIFY(view.SetFilter({}));
    QVERIFY(!view.FilterActive());
    // These lines come after the filter is gone and must show along with the ones it had hidden.
    AddTagged(view, 2000, 2010, 10);
    for (int i = 2000; i < 2010; ++i) all << Tagged(i);
    QCOMPARE(ShownLines(view), all);
    QCOMPARE(view.ShownLineCount(), 2010);
    QVERIFY(!Note(view, QStringLiteral("Фильтр:")));
    QVERIFY(AtEnd(view));
    QCOMPARE(BottomLine(view), Tagged(2009));
  }

  // Lines cut at the capacity leave the counts as a count from scratch would be.
  void countsStayRightAsLinesAreAddedAndCut_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("find");
    QTest::addColumn<bool>("findRegex");
    QTest::addColumn<QList<int>>("shownKinds");  // line number % 4, as in Tagged()
    QTest::addColumn<QList<int>>("foundKinds");
    QTest::newRow("find alone") << ""
                                << "raw" << false << QList<int>{0, 1, 2, 3} << QList<int>{2};
    // The filter shows kinds 1 and 2, and "raw" is found in kind 2 only. Matches in hidden lines
    // don't count.
    QTest::newRow("find within a filter") << "udp"
                                          << "raw" << false << QList<int>{1, 2} << QList<int>{2};
    QTest::newRow("expression within a filter")
        << "sent"
        << "\\[(TCP|UDP)\\]" << true << QList<int>{0, 1} << QList<int>{0, 1};
    // With no find pattern the count of matches stays 0, whatever the filter shows.
    QTest::newRow("filter alone") << "udp"
                                  << "" << false << QList<int>{1, 2} << QList<int>{};
  }
  void countsStayRightAsLinesAreAddedAndCut() {
    QFETCH(QString, filter);
    QFETCH(QString, find);
    QFETCH(bool, findRegex);
    QFETCH(QList<int>, shownKinds);
    QFETCH(QList<int>, foundKinds);
    const int cap = TLogView::kCapacity;
    TLogView view;
    // Half the capacity is in the view before the patterns are set, so these lines are counted by
    // a full pass and the later ones as they are added.
    AddTagged(view, 0, cap / 2, 5000);
    QVERIFY(view.SetFilter({filter, false, false}));
    QVERIFY(view.SetFindPattern({find, false, findRegex}));
    // Made after the pattern is set, so it records only the signals that come from adding and
    // cutting lines.
    QSignalSpy findCounts(&view, &TLogView::findCountChanged);
    // In all, cap / 2 + 777 lines are cut: everything that was there before the patterns, and 777
    // that came after. As 777 isn't a multiple of 4, the kinds aren't cut in equal numbers, and a
    // wrong count can't even out.
    const int total = cap + cap / 2 + 777;
    AddTagged(view, cap / 2, total, 3000);

    int shown = 0;
    int found = 0;
    for (int i = total - cap; i < total; ++i) {  // the newest `cap` lines are held
      if (!shownKinds.contains(i % 4)) continue;
      ++shown;
      // Reached only for shown lines, as a match is counted only within the filter.
      if (foundKinds.contains(i % 4)) ++found;
    }
    QCOMPARE(view.HeldLineCount(), cap);
    QCOMPARE(view.ShownLineCount(), shown);
    QCOMPARE(view.FindMatchCount(), found);
    if (!find.isEmpty()) {
      QVERIFY(!findCounts.isEmpty());
      // The last signal must carry the final count, since listeners such as a label rely on it
      // instead of asking the view.
      QCOMPARE(findCounts.last().at(0).toInt(), found);
    }
  }

  void aBadExpressionIsRefusedAndShown() {
    TLogView view;
    AddTagged(view, 0, 40, 40);
    QVERIFY(view.SetFilter({"udp", false, false}));
    // The group and the bracket are never closed, so the expression can't be compiled. The filter
    // before it must stay in force: "udp" shows kinds 1 and 2, 20 of the 40 lines.
    QVERIFY(!view.SetFilter({"([", false, true}));
    QCOMPARE(view.Filter().Pattern().Text, QStringLiteral("udp"));  // nothing changed
    QCOMPARE(view.ShownLineCount(), 20);
    QVERIFY(!view.SetFindPattern({"a(", false, true}));
    QCOMPARE(view.FindMatchCount(), 0);

    TFindBar bar(&view);
    bar.Open();
    // Set before the text, so that the text is read as an expression from the start.
    bar.Regex()->setChecked(true);
    bar.Field()->setText(QStringLiteral("(udp"));
    QCOMPARE(bar.Count()->text(), QStringLiteral("Ошибка в выражении"));
    const QColor bad = bar.Field()->palette().color(QPalette::Base);
    // Checks for a reddish background without tying the test to one exact shade.
    QVERIFY(bad.red() > bad.green() && bad.red() > bad.blue());
    // The view's filter is still "udp", so the [TCP] lines are hidden and only the 10 "raw" lines
    // are matches. A good expression also gives the field its normal colour back.
    bar.Field()->setText(QStringLiteral("(raw|tcp)"));
    QCOMPARE(bar.Count()->text(), QStringLiteral("Совпадений: 10"));  // of the 20 shown
    QCOMPARE(bar.Field()->palette().color(QPalette::Base),
             QApplication::palette().color(QPalette::Base));
    bar.Field()->setText(QStringLiteral("nowhere"));
    QCOMPARE(bar.Count()->text(), QStringLiteral("Не найдено"));

    TFilterBox box(&view);
    box.setText(QStringLiteral("udp"));
    box.RegexAction()->setChecked(true);  // applies at once
    QCOMPARE(view.ShownLineCount(), 20);
    box.setText(QStringLiteral("[udp"));
    // Applies without waiting for the typing pause, so the refusal can be checked straight away.
    box.ApplyNow();
    const QColor boxBad = box.palette().color(QPalette::Base);
    QVERIFY(boxBad.red() > boxBad.green() && boxBad.red() > boxBad.blue());
    QVERIFY(!box.toolTip().isEmpty());
    // The last good pattern stays, with the expression flag that was switched on above.
    QCOMPARE(view.Filter().Pattern(), (TTextPattern{"udp", false, true}));
    QCOMPARE(view.ShownLineCount(), 20);
  }

  void theFilterFieldAppliesAfterAPauseAndEscClearsIt() {
    TLogView view;
    AddTagged(view, 0, 40, 40);
    TFilterBox box(&view);
    box.resize(200, 20);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.setFocus();
    QCOMPARE(box.placeholderText(), QStringLiteral("Фильтр"));
    QTest::keyClicks(&box, QStringLiteral("wifi"));
    // Checked right after the last key, before the event loop has run the delay out.
    QVERIFY(!view.FilterActive());  // not per key
    // Runs the event loop and looks again until the filter is on, for two seconds at most.
    QTRY_VERIFY_WITH_TIMEOUT(view.FilterActive(), 2000);
    QCOMPARE(view.ShownLineCount(), 10);
    // A filter in force colours the field, so hidden lines don't go unnoticed.
    QVERIFY(box.palette().color(QPalette::Base) != QApplication::palette().color(QPalette::Base));

    // The switch applies at once, with no typing pause, so the count can be checked on the next
    // line.
    box.MatchCaseAction()->trigger();  // "wifi" no longer matches "[WIFI]"
    QCOMPARE(view.ShownLineCount(), 0);
    box.MatchCaseAction()->trigger();
    QCOMPARE(view.ShownLineCount(), 10);

    // Esc must empty the field and take the filter off in the same step, again without the pause.
    QTest::keyClick(&box, Qt::Key_Escape);
    QVERIFY(box.text().isEmpty());
    QVERIFY(!view.FilterActive());
    QCOMPARE(view.ShownLineCount(), 40);
  }

  // ---- Find

  void nextAndPreviousWrapOverTheShownLines_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QList<int>>("nextLines");      // lines selected by Enter, one after another
    QTest::addColumn<QList<int>>("previousLines");  // then by Shift+Enter
    // "raw" is in lines 2, 6, 10 of 0..11; the filter "raw|wifi" hides none of them,
    // "6" (the number) hides all but line 6.
    QTest::newRow("no filter") << "" << QList<int>{2, 6, 10, 2} << QList<int>{10, 6, 2, 10};
    // The trailing space ties the match to the end of the number, so only "00000006 " fits. Next
    // and previous then keep coming back to that one line.
    QTest::newRow("a filter showing one of them") << "006 " << QList<int>{6, 6} << QList<int>{6, 6};
  }
  void nextAndPreviousWrapOverTheShownLines() {
    QFETCH(QString, filter);
    QFETCH(QList<int>, nextLines);
    QFETCH(QList<int>, previousLines);
    TLogView view;
    QVERIFY(Show(view));
    AddTagged(view, 0, 12, 12);
    QVERIFY(view.SetFilter({filter, false, false}));
    view.moveCursor(QTextCursor::Start);
    TFindBar bar(&view);
    bar.Open();
    QTest::keyClicks(bar.Field(), QStringLiteral("RAW"));
    for (int line : nextLines) {
      QTest::keyClick(bar.Field(), Qt::Key_Return);
      // Block numbers count hidden lines too, so they equal the line numbers with a filter on as
      // well.
      QCOMPARE(view.textCursor().blockNumber(), line);
      QCOMPARE(view.textCursor().selectedText(), QStringLiteral("raw"));
    }
    for (int line : previousLines) {
      QTest::keyClick(bar.Field(), Qt::Key_Return, Qt::ShiftModifier);
      QCOMPARE(view.textCursor().blockNumber(), line);
    }
    QVERIFY(!view.Following());  // a find jump pauses
  }

  void withTheBarClosedFindNextUsesTheLastPattern() {
    TLogView view;
    AddTagged(view, 0, 12, 12);
    view.moveCursor(QTextCursor::Start);
    TFindBar bar(&view);
    bar.Open();
    bar.Field()->setText(QStringLiteral("wifi"));
    QCOMPARE(view.FindMatchCount(), 3);
    QVERIFY(!view.extraSelections().isEmpty());
    // Closing the bar drops the highlights and the count, but the view must still remember "wifi"
    // for the calls below.
    QTest::keyClick(bar.Field(), Qt::Key_Escape);
    QVERIFY(!bar.isVisible());
    QVERIFY(view.extraSelections().isEmpty());
    QCOMPARE(view.FindMatchCount(), 0);
    QVERIFY(view.FindNext());
    QCOMPARE(view.textCursor().blockNumber(), 3);
    QVERIFY(view.FindPrevious());
    QCOMPARE(view.textCursor().blockNumber(), 11);
    QVERIFY(!TLogView().FindNext());  // nothing ever looked for
  }

  void openingTheBarTakesAOneLineSelection_data() {
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("field");
    // Line 0 is "00000000 [TCP] sent".
    QTest::newRow("within a line") << 9 << 14 << "[TCP]";
    QTest::newRow("across two lines") << 9 << 30 << "before";
    QTest::newRow("nothing selected") << 9 << 9 << "before";
  }
  void openingTheBarTakesAOneLineSelection() {
    QFETCH(int, anchor);
    QFETCH(int, position);
    QFETCH(QString, field);
    TLogView view;
    AddTagged(view, 0, 4, 4);
    TFindBar bar(&view);
    bar.Field()->setText(QStringLiteral("before"));
    QTextCursor cursor(view.document());
    cursor.setPosition(anchor);
    // KeepAnchor moves only the cursor's end and so makes the selection. When both numbers are
    // equal it stays empty.
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
    QSignalSpy opened(&bar, &TFindBar::openChanged);
    bar.Open();
    QCOMPARE(bar.Field()->text(), field);
    // The whole field is selected on opening, so that typing replaces the old text.
    QCOMPARE(bar.Field()->selectedText(), field);
    QCOMPARE(opened.size(), 1);
  }

  // Highlights are made for the lines in view only, and follow a scroll.
  void highlightsCoverTheLinesInViewOnly() {
    TLogView view;
    QVERIFY(Show(view));
    AddTagged(view, 0, TLogView::kCapacity, 5000);
    QVERIFY(view.SetFindPattern({"sent", false, false}));
    // "sent" is in two kinds of four, so half the lines match, far more than can be in view.
    QCOMPARE(view.FindMatchCount(), TLogView::kCapacity / 2);
    // A failed check inside the lambda leaves only the lambda. The test is marked as failed but
    // goes on to the next statement.
    const auto check = [&view] {
      const QList<QTextEdit::ExtraSelection> selections = view.extraSelections();
      QVERIFY(!selections.isEmpty());
      // A loose bound, above what fits in the small window and far below the number of matches.
      QVERIFY(selections.size() < 60);
      const QRect area = view.viewport()->rect();
      for (const QTextEdit::ExtraSelection& s : selections) {
        QCOMPARE(s.cursor.selectedText(), QStringLiteral("sent"));
        // cursorRect is in viewport coordinates, so this fails for a highlight scrolled out of
        // sight.
        QVERIFY(area.intersects(view.cursorRect(s.cursor)));
      }
    };
    check();
    Wheel(view.viewport(), 120 * 20);
    // Makes sure the view has really moved, so the second check looks at highlights made for other
    // lines.
    QVERIFY(!AtEnd(view));
    check();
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

  // ---- Following and pause

  void aPausedViewStaysOnItsLinesWhileLinesAreCut_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("wheel up") << "wheel";
    QTest::newRow("Page Up") << "pageup";
    QTest::newRow("click above the scroll bar's handle") << "bar";
    QTest::newRow("the window pauses it at the end") << "window";
  }
  void aPausedViewStaysOnItsLinesWhileLinesAreCut() {
    QFETCH(QString, how);
    TLogView view;
    QVERIFY(Show(view));
    QSignalSpy following(&view, &TLogView::followingChanged);
    const int cap = TLogView::kCapacity;
    AddTagged(view, 0, cap, 5000);
    QVERIFY(AtEnd(view));
    if (how == "wheel") {
      Wheel(view.viewport(), 120 * 5);
    } else if (how == "pageup") {
      view.setFocus();
      QTest::keyClick(&view, Qt::Key_PageUp);
    } else if (how == "bar") {
      QScrollBar* bar = view.verticalScrollBar();
      // At the end the handle is at the bottom of its track, so a click a third of the way down
      // lands above it and pages up.
      QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() / 3));
    } else {
      // Unlike the other ways this pauses without scrolling, so the view is still at the end and
      // must hold there as lines come.
      view.SetFollowing(false);
    }
    QVERIFY(!view.Following());
    QCOMPARE(following.size(), 1);
    QCOMPARE(following.first().at(0).toBool(), false);
    const QString top = TopLine(view);
    // The last line wholly in view, and where it is; a cursor at its start keeps to it.
    const QTextCursor bottom(
        view.cursorForPosition(QPoint(2, view.viewport()->height() - view.fontMetrics().height()))
            .block());
    const QString bottomText = bottom.block().text();
    const QRect bottomAt = view.cursorRect(bottom);

    // The view is full, so every new line cuts one at the top. The lines in view must keep both
    // their text and their place in pixels, which means the scroll position has to move back by
    // what was cut.
    AddTagged(view, cap, cap + 1000, 100);  // 1,000 cut above
    QCOMPARE(TopLine(view), top);
    QCOMPARE(bottom.block().text(), bottomText);
    QCOMPARE(view.cursorRect(bottom), bottomAt);
    QCOMPARE(view.LinesSincePause(), 1000);
    QLabel* note = Note(view, QStringLiteral("Пауза"));
    QVERIFY(note);
    QCOMPARE(note->text(), QStringLiteral("Пауза: новых строк 1000. End — к концу"));

    // A further `cap` lines push out everything that was held at the pause. With its lines gone
    // the view shows the oldest one held, still paused and with no second signal.
    AddTagged(view, cap + 1000, 2 * cap + 1000, 10000);  // the lines in view go
    QCOMPARE(TopLine(view), view.Lines().first());
    QVERIFY(!view.Following());
    QCOMPARE(following.size(), 1);
  }

  void followingResumes_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("End") << "end";
    QTest::newRow("Ctrl+End") << "ctrlend";
    QTest::newRow("wheel back down to the end") << "wheel";
    QTest::newRow("a click on the pause note") << "note";
    QTest::newRow("the window") << "window";
  }
  void followingResumes() {
    QFETCH(QString, how);
    TLogView view;
    QVERIFY(Show(view));
    AddTagged(view, 0, 3000, 1000);
    view.setFocus();
    Wheel(view.viewport(), 120 * 3);
    QVERIFY(!view.Following());
    AddTagged(view, 3000, 3050, 10);
    QVERIFY(!AtEnd(view));
    // Made after the pause, so it counts the change back to following only.
    QSignalSpy following(&view, &TLogView::followingChanged);
    if (how == "end") {
      QTest::keyClick(&view, Qt::Key_End);
    } else if (how == "ctrlend") {
      QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    } else if (how == "wheel") {
      // A turn of the wheel scrolls a page at most.
      for (int turn = 0; turn < 20 && !view.Following(); ++turn) Wheel(view.viewport(), -120 * 5);
    } else if (how == "note") {
      QLabel* note = Note(view, QStringLiteral("Пауза"));
      QVERIFY(note);
      QTest::mouseClick(note, Qt::LeftButton);
    } else {
      view.SetFollowing(true);
    }
    QVERIFY(view.Following());
    QCOMPARE(following.size(), 1);
    QVERIFY(!Note(view, QStringLiteral("Пауза")));
    QCOMPARE(view.LinesSincePause(), 0);
    // Following must hold for later lines too, not only jump to the end once.
    AddTagged(view, 3050, 3100, 10);
    QVERIFY(AtEnd(view));
    QCOMPARE(BottomLine(view), Tagged(3099));
  }

  // ---- Copy

  // While nothing new is in sight the view refreshes seldom; the lines that waited
  // are there the moment the user looks again.
  void linesThatWaitedWhilePausedOrHiddenAreShownOnReturn() {
    TLogView view;
    view.resize(545, 282);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int i = 0; i < 100; ++i) view.AddLine(Numbered(i));
    view.Flush();

    view.SetFollowing(false);
    view.AddLine(QStringLiteral("while paused"));
    // No Flush and no event loop between these steps: resuming must itself take in the waiting
    // line.
    view.SetFollowing(true);
    QCOMPARE(view.document()->lastBlock().text(), QStringLiteral("while paused"));
    QScrollBar* bar = view.verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());

    view.hide();
    view.AddLine(QStringLiteral("while hidden"));
    // Showing the view has the same duty as resuming, for a line that came while it was hidden.
    view.show();
    QCOMPARE(view.document()->lastBlock().text(), QStringLiteral("while hidden"));
    // And nothing waits for ever.
    view.SetFollowing(false);
    view.AddLine(QStringLiteral("later"));
    // Nobody looks and nobody flushes here, so the view's own slow refresh must bring the line in.
    // Four periods leave room for a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(view.document()->lastBlock().text(), QStringLiteral("later"),
                              4 * TLogView::kQuietRefreshMs);
  }

  // While lines come, a refresh repaints what changed: the text, a note whose text
  // changed, the scroll bar once its slider moves; not the bars, the frame and the
  // window beneath them at every refresh.
  void aRefreshRepaintsOnlyWhatChanged_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("following") << QStringLiteral("following");
    QTest::newRow("filter on, its count changing") << QStringLiteral("filter");
    QTest::newRow("paused, its count changing") << QStringLiteral("paused");
  }
  void aRefreshRepaintsOnlyWhatChanged() {
    QFETCH(QString, mode);
    // The view is a child of a larger window, so paints that reach the window behind it can be
    // counted.
    QWidget window;
    window.resize(560, 300);
    TLogView view(&window);
    view.setGeometry(4, 4, 545, 282);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QScrollBar* vbar = view.verticalScrollBar();
    QScrollBar* hbar = view.horizontalScrollBar();
    TPaintCount paints{&window, &view, view.viewport(), vbar, hbar};
    const auto refresh = [&](int from, int count) {
      for (int i = from; i < from + count; ++i) view.AddLine(Tagged(i));
      view.Flush();
      // Qt queues repaints and merges them. The wait runs the event loop so that each refresh's
      // paints are counted before the next one begins.
      QTest::qWait(20);
    };

    // A short log that grows: the slider shrinks, and the bar shows it.
    refresh(0, 10);
    paints.Reset();
    refresh(10, 40);
    QVERIFY(paints[vbar] >= 1);

    // A long one: a hundred lines more leave a following view's slider where it is.
    AddTagged(view, 50, 20000, 1000);
    if (mode == QLatin1String("filter"))
      QVERIFY(view.SetFilter({QStringLiteral("UDP"), false, false}));
    if (mode == QLatin1String("paused")) view.SetFollowing(false);
    // Lets the paints left over from filling, filtering or pausing finish before the counts are
    // set to zero.
    QTest::qWait(50);
    paints.Reset();
    // Ten refreshes of 100 lines, numbers 20000 to 20999, so the bounds below are set against 10
    // refreshes.
    for (int round = 0; round < 10; ++round) refresh(20000 + round * 100, 100);

    if (mode == QLatin1String("paused")) {
      QLabel* note = Note(view, QStringLiteral("Пауза"));
      QVERIFY(note != nullptr);
      QCOMPARE(note->text(), QStringLiteral("Пауза: новых строк 1000. End — к концу"));
      // The slider climbs as the log grows below it, and what is beneath the bar
      // is painted with it; the horizontal bar, which nothing moves, is not painted
      // at every refresh.
      QVERIFY2(paints[hbar] < 10, qPrintable(QStringLiteral("%1 paints").arg(paints[hbar])));
      QVERIFY(paints[&view] <= paints[vbar]);
      QVERIFY(paints[&window] <= paints[vbar]);
      // The stricter checks below hold only for a view that follows the end, where the slider
      // stays put.
      return;
    }
    QVERIFY2(paints[view.viewport()] >= 10, "the new lines were painted");
    if (mode == QLatin1String("filter")) {
      QLabel* badge = Note(view, QStringLiteral("Фильтр:"));
      QVERIFY(badge != nullptr);
      // The number shown is counted from the document's visible blocks, and 21,000 is the 20,000
      // lines from before plus the ten rounds.
      QCOMPARE(badge->text(), QStringLiteral("Фильтр: %1 из 21000").arg(ShownLines(view).size()));
    }
    // One repaint is allowed, as the slider may move by a pixel while the log grows by a
    // twentieth.
    QVERIFY2(paints[vbar] <= 1, qPrintable(QStringLiteral("%1 paints").arg(paints[vbar])));
    QCOMPARE(paints[hbar], 0);
    QCOMPARE(paints[&view], 0);
    QCOMPARE(paints[&window], 0);
  }

  void copyGivesPlainTextOfTheShownLines_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("from");  // selection, in characters; -1: all
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("expected");
    // Lines 0 and 1 are 19 characters and a break: "00000000 [TCP] sent".
    QTest::newRow("part of three lines")
        << "" << 9 << 44 << "[TCP] sent\n00000001 [UDP] sent\n0000";
    // Select all spans the hidden lines as well, but only the shown ones may be copied, joined by
    // breaks with none after the last.
    QTest::newRow("all, filtered")
        << "wifi" << -1 << -1 << Tagged(3) + "\n" + Tagged(7) + "\n" + Tagged(11);
  }
  void copyGivesPlainTextOfTheShownLines() {
    QFETCH(QString, filter);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, expected);
    TLogView view;
    QVERIFY(Show(view));
    AddTagged(view, 0, 12, 12);
    QVERIFY(view.SetFilter({filter, false, false}));
    view.setFocus();
    if (from < 0) {
      QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    } else {
      QTextCursor cursor(view.document());
      cursor.setPosition(from);
      cursor.setPosition(to, QTextCursor::KeepAnchor);
      view.setTextCursor(cursor);
    }
    // Empties the clipboard so that text left from an earlier row can't pass for a copy.
    QApplication::clipboard()->clear();
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    const QMimeData* data = QApplication::clipboard()->mimeData();
    QVERIFY(data);
    // Plain text must be the only format. The text edit's usual copy also offers rich text, which
    // other programs might paste with its formatting.
    QCOMPARE(data->formats(), QStringList{QStringLiteral("text/plain")});
    // Breaks must be "\n", while a text cursor's own selectedText() has U+2029 between blocks.
    QCOMPARE(data->text(), expected);
  }
};

// Makes a main() with a QApplication, which widgets need. The .moc include below is required
// because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(LogViewTest)
#include "LogViewTest.moc"
