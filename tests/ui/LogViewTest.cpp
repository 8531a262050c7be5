// The log view: a bounded number of lines, the newest kept, the end followed.
#include <QScrollBar>
#include <QTextBlock>
#include <QtTest>

#include "ui/LogView.h"

namespace {
QString Numbered(int i) {
  return QStringLiteral("%1 [TCP] line").arg(i, 8, 10, QLatin1Char('0'));
}
}  // namespace

class LogViewTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void aFullViewKeepsTheNewestLinesInOrder_data() {
    QTest::addColumn<int>("perRefresh");
    QTest::addColumn<int>("total");
    const int cap = TLogView::kCapacity;
    QTest::newRow("a few at a time") << 7 << cap + 123;
    QTest::newRow("one refresh overflows by one") << cap + 1 << cap + 1;
    QTest::newRow("more than the view holds at once") << cap * 2 + 5 << cap * 2 + 5;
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
    view.resize(545, 282);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int round = 0; round < 4; ++round) {
      for (int i = 0; i < TLogView::kCapacity / 2; ++i)
        view.AddLine(Numbered(round * TLogView::kCapacity / 2 + i));
      view.Flush();
      QCoreApplication::processEvents();
      QScrollBar* bar = view.verticalScrollBar();
      QCOMPARE(bar->value(), bar->maximum());
    }
    const QTextBlock last = view.document()->lastBlock();
    QCOMPARE(last.text(), Numbered(2 * TLogView::kCapacity - 1));
    // The line at the bottom of the window is the newest.
    const QPoint bottom(2, view.viewport()->height() - 2);
    QCOMPARE(view.cursorForPosition(bottom).block().text(), last.text());
  }
};

QTEST_MAIN(LogViewTest)
#include "LogViewTest.moc"
