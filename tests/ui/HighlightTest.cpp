// The colour rules on screen: the rows a view paints in the viewer and in the live view, the
// rules' dialog with its trial on the views and its refusals, the menu entry of both
// windows, and the live log's export in colour.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include "../support/UiFixture.h"
#include "reading/CaptureDocument.h"
#include "ui/CaptureView.h"
#include "ui/CaptureWindow.h"
#include "ui/HighlightDialog.h"
#include "ui/Highlights.h"
#include "ui/LogView.h"
#include "ui/MainForm.h"

namespace {

constexpr QRgb kRed = 0xFFFF8080;
constexpr QRgb kGreen = 0xFF80FF80;
constexpr QRgb kBlue = 0xFF8080FF;

QByteArray Record(int second, const QByteArray& line) {
  return QByteArray("17-12-2026 10:00:") + QByteArray::number(second).rightJustified(2, '0') + ' ' +
         line + "\r\n";
}

// Four records, the last one torn.
QByteArray Sample() {
  return Record(1, "[TCP] sent 1") + Record(2, "[UDP] got") + Record(3, "[WIFI] link up") +
         QByteArray("17-12-2026 10:00:04 [TCP] to");
}

THighlightRule Rule(const char* text, QRgb rgb, bool wholeRow) {
  THighlightRule rule;
  rule.Pattern.Text = QString::fromUtf8(text);
  rule.Rgb = rgb & 0xFFFFFFu;
  rule.WholeRow = wholeRow;
  return rule;
}

// What the view shows now.
QImage Screen(TCaptureView* view) {
  return view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

int RowHeight(TCaptureView* view) {
  return QFontMetrics(view->font()).height();
}

// The colour at the row's right end, past its text: the row's background.
QRgb Background(const QImage& screen, TCaptureView* view, int row) {
  return screen.pixel(screen.width() - 3, row * RowHeight(view) + RowHeight(view) / 2);
}

// Pixels of this colour in the row's band.
int Count(const QImage& screen, TCaptureView* view, int row, QRgb colour) {
  int n = 0;
  for (int y = row * RowHeight(view); y < (row + 1) * RowHeight(view); ++y)
    for (int x = 0; x < screen.width(); ++x) n += screen.pixel(x, y) == colour ? 1 : 0;
  return n;
}

QAction* FindAction(QMenuBar* bar, const QString& menu, const QString& text) {
  for (QAction* top : bar->actions())
    if (top->text() == menu && top->menu() != nullptr)
      for (QAction* action : top->menu()->actions())
        if (action->text() == text) return action;
  return nullptr;
}

}  // namespace

class HighlightTest : public QObject {
  Q_OBJECT

  QTemporaryDir FDir;
  QString FPath;
  std::unique_ptr<TDialogRecorder> FDialogs;

  TCaptureWindow* OpenSample() {
    TCaptureWindow* window = OpenCaptureWindow(FPath);
    if (window == nullptr) return nullptr;
    if (!QTest::qWaitFor([window] { return window->Document()->Indexed(); }, 5000)) return nullptr;
    if (!QTest::qWaitForWindowExposed(window)) return nullptr;
    return window;
  }

 private Q_SLOTS:
  void init() {
    QVERIFY(FDir.isValid());
    FPath = FDir.filePath(QStringLiteral("capture.log"));
    WriteFile(FPath, Sample());
    FDialogs = std::make_unique<TDialogRecorder>();
    Highlights().SetRules({});
  }
  void cleanup() {
    QList<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<TCaptureWindow*>(w) != nullptr) windows << w;
    for (const QPointer<QWidget>& w : windows) delete w.data();
    THighlightDialog::SetColourHook(nullptr);
    Highlights().SetRules({});
    FDialogs.reset();
  }

  // The first whole-row rule that matches gives the row's background; the first
  // matches-only rule colours its matches alone; a new order, a selection, a torn record
  // grown into a match each show at the next paint.
  void theViewerPaintsEachRowByItsRules() {
    TCaptureWindow* window = OpenSample();
    QVERIFY(window != nullptr);
    TCaptureView* view = window->View();
    const QRgb base = Screen(view).pixel(Screen(view).width() - 3, 5 * RowHeight(view));

    Highlights().SetRules(
        {Rule("sent", kRed, true), Rule("tcp", kBlue, true), Rule("udp", kGreen, false)});
    QImage screen = Screen(view);
    QCOMPARE(Background(screen, view, 0), kRed);
    QCOMPARE(Background(screen, view, 1), base);
    QVERIFY(Count(screen, view, 1, kGreen) > 0);
    QCOMPARE(Count(screen, view, 0, kGreen), 0);
    QCOMPARE(Count(screen, view, 2, kRed) + Count(screen, view, 2, kGreen) +
                 Count(screen, view, 2, kBlue),
             0);
    QCOMPARE(Background(screen, view, 2), base);
    QCOMPARE(Background(screen, view, 3), kBlue);

    Highlights().SetRules({Rule("tcp", kBlue, true), Rule("sent", kRed, true)});
    screen = Screen(view);
    QCOMPARE(Background(screen, view, 0), kBlue);
    QCOMPARE(Count(screen, view, 1, kGreen), 0);

    // The torn last record is written to its end and now holds "sent" too.
    Highlights().SetRules({Rule("sent", kRed, true), Rule("tcp", kBlue, true)});
    QCOMPARE(Background(Screen(view), view, 3), kBlue);
    {
      QFile file(FPath);
      QVERIFY(file.open(QIODevice::Append));
      file.write("tal sent\r\n");
    }
    QTRY_VERIFY_WITH_TIMEOUT(Background(Screen(view), view, 3) == kRed, 5000);

    view->ShowRow(0);
    screen = Screen(view);
    QCOMPARE(Background(screen, view, 0), view->palette().highlight().color().rgb());
    QCOMPARE(Background(screen, view, 3), kRed);

    Highlights().SetRules({});
    QCOMPARE(Background(Screen(view), view, 3), base);
  }

  // The live view is the same view: the same rules, the same colours.
  void theLiveViewPaintsByTheSameRules() {
    TLogView log;
    log.resize(545, 282);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    log.AddLine(QStringLiteral("[TCP] sent"));
    log.AddLine(QStringLiteral("[WIFI] Ошибка связи"));
    log.AddLine(QStringLiteral("[UDP] got"));
    log.Flush();
    Highlights().SetRules({Rule("ошибка", kRed, true), Rule("udp", kGreen, false)});
    const QImage screen = Screen(&log);
    QCOMPARE(Background(screen, &log, 1), kRed);
    QVERIFY(Background(screen, &log, 0) != kRed);
    QVERIFY(Count(screen, &log, 2, kGreen) > 0);
    QCOMPARE(Count(screen, &log, 0, kGreen) + Count(screen, &log, 0, kRed), 0);
  }

  // A tab shows as blanks up to the next eighth column, as the device meant its columns,
  // and a colour stands on the text it covers, past the tab as before it.
  void aTabShowsToTheNextEighthColumnWithColoursOnTheirText() {
    TLogView log;
    log.resize(545, 282);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    log.AddLine(QStringLiteral("TCP_DEBUG\t\tSET OK"));
    log.AddLine(QStringLiteral("TCP_DEBUG") + QString(7, u' ') + QStringLiteral("\tSET OK"));
    log.AddLine(QStringLiteral("TCP_DEBUG") + QString(15, u' ') + QStringLiteral("SET OK"));
    log.Flush();
    Highlights().SetRules({Rule("set", kGreen, false)});
    const QImage screen = Screen(&log);
    const auto leftmost = [&](int row) {
      for (int x = 0; x < screen.width(); ++x)
        for (int y = row * RowHeight(&log); y < (row + 1) * RowHeight(&log); ++y)
          if (screen.pixel(x, y) == kGreen) return x;
      return -1;
    };
    QVERIFY(leftmost(2) > 0);
    QCOMPARE(leftmost(0), leftmost(2));
    QCOMPARE(leftmost(1), leftmost(2));
  }

  // Every change in the dialog shows in the views at once; Cancel puts back the rules
  // there were.
  void theDialogTriesItsRulesOnTheViewsAndCancelPutsTheOldOnesBack() {
    TCaptureWindow* window = OpenSample();
    QVERIFY(window != nullptr);
    TCaptureView* view = window->View();
    const THighlightRules before = {Rule("wifi", kBlue, true)};
    Highlights().SetRules(before);
    THighlightDialog::SetColourHook([](const QColor&) { return QColor(kRed); });

    THighlightDialog dialog(window);
    dialog.show();
    QCOMPARE(dialog.List()->count(), 1);
    QCOMPARE(dialog.Text()->text(), QStringLiteral("wifi"));
    dialog.AddButton()->click();
    QCOMPARE(dialog.List()->count(), 2);
    QCOMPARE(dialog.List()->currentRow(), 1);
    QTest::keyClicks(dialog.Text(), QStringLiteral("Sent"));
    dialog.ColourButton()->click();
    QCOMPARE(Highlights().Rules().size(), std::size_t{2});
    QCOMPARE(Highlights().Rules()[1], Rule("Sent", kRed, true));
    QCOMPARE(Background(Screen(view), view, 0), kRed);

    // Match case: "Sent" is not in the line.
    dialog.MatchCase()->click();
    QVERIFY(Highlights().Rules()[1].Pattern.MatchCase);
    QVERIFY(Background(Screen(view), view, 0) != kRed);
    dialog.MatchCase()->click();
    dialog.MatchesOnly()->click();
    QVERIFY(!Highlights().Rules()[1].WholeRow);
    QImage screen = Screen(view);
    QVERIFY(Background(screen, view, 0) != kRed);
    QVERIFY(Count(screen, view, 0, kRed) > 0);

    // The order: up, and the list follows.
    dialog.UpButton()->click();
    QCOMPARE(dialog.List()->currentRow(), 0);
    QCOMPARE(Highlights().Rules()[0].Pattern.Text, QStringLiteral("Sent"));
    QVERIFY(!dialog.UpButton()->isEnabled());
    dialog.DownButton()->click();
    QCOMPARE(Highlights().Rules()[1].Pattern.Text, QStringLiteral("Sent"));
    dialog.RemoveButton()->click();
    QCOMPARE(Highlights().Rules(), before);

    dialog.AddButton()->click();
    QTest::keyClicks(dialog.Text(), QStringLiteral("tcp"));
    QCOMPARE(Highlights().Rules().size(), std::size_t{2});
    dialog.reject();
    QCOMPARE(Highlights().Rules(), before);
    QVERIFY(Background(Screen(view), view, 0) != kRed);
    QCOMPARE(Background(Screen(view), view, 2), kBlue);
  }

  // A rule whose expression does not compile, or whose text cannot stand on one line of the
  // settings file, is shown as such and refused on OK with its reason; rules without a text
  // are dropped.
  void theDialogRefusesWhatCannotStand() {
    THighlightDialog dialog;
    dialog.show();
    dialog.AddButton()->click();
    dialog.Regex()->click();
    QTest::keyClicks(dialog.Text(), QStringLiteral("(udp"));
    QVERIFY(dialog.Problem()->isVisible());
    QVERIFY(
        dialog.Problem()->text().contains(QStringLiteral("ошибка в регулярном выражении «(udp»")));
    QVERIFY(!dialog.List()->item(0)->icon().isNull());
    QCOMPARE(dialog.List()->item(0)->toolTip(), dialog.Problem()->text());
    dialog.AddButton()->click();  // left empty
    dialog.accept();
    QCOMPARE(FDialogs->Boxes.size(), std::size_t{1});
    QVERIFY(FDialogs->Boxes[0].Text.startsWith(
        QStringLiteral("Правило 1: ошибка в регулярном выражении")));
    QCOMPARE(FDialogs->Boxes[0].Title, QStringLiteral("Подсветка"));
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.List()->currentRow(), 0);

    dialog.Text()->setText(QStringLiteral("udp\nsent"));
    dialog.Regex()->click();
    QVERIFY(dialog.Problem()->text().contains(QStringLiteral("перевод строки")));
    dialog.accept();
    QCOMPARE(FDialogs->Boxes.size(), std::size_t{2});
    QVERIFY(FDialogs->Boxes[1].Text.startsWith(
        QStringLiteral("Правило 1: текст содержит перевод строки")));
    QVERIFY(dialog.isVisible());

    dialog.Text()->setText(QStringLiteral("(udp"));
    QVERIFY(!dialog.Problem()->isVisible());
    QVERIFY(dialog.List()->item(0)->icon().isNull());
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(FDialogs->Boxes.size(), std::size_t{2});
    QCOMPARE(Highlights().Rules().size(), std::size_t{1});
    QCOMPARE(Highlights().Rules()[0].Pattern, (TTextPattern{QStringLiteral("(udp"), false, false}));
  }

  // "Правка" → "Подсветка..." opens the dialog in the viewer and in the main window.
  void bothWindowsOpenTheDialogFromTheirEditMenu() {
    TCaptureWindow* window = OpenSample();
    QVERIFY(window != nullptr);
    TMainForm form;
    for (QMainWindow* w : {static_cast<QMainWindow*>(window), static_cast<QMainWindow*>(&form)}) {
      QAction* action =
          FindAction(w->menuBar(), QStringLiteral("Правка"), QStringLiteral("Подсветка..."));
      QVERIFY(action != nullptr);
      bool opened = false;
      QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<THighlightDialog*>(QApplication::activeModalWidget());
        opened = dialog != nullptr;
        if (opened) dialog->reject();
      });
      action->trigger();
      QVERIFY(opened);
    }
  }

  // The live log's export gives each line its row's colours.
  void theLiveExportIsColouredByTheRules() {
    TMainForm form;
    form.reLog->AddLine(QStringLiteral("[TCP] sent"));
    form.reLog->AddLine(QStringLiteral("[UDP] got"));
    Highlights().SetRules({Rule("udp", kGreen, true)});
    const QString path = FDir.filePath(QStringLiteral("log.rtf"));
    form.ExportLog(path);
    QTRY_VERIFY(QFile::exists(path));
    const QByteArray rtf = ReadFile(path);
    QVERIFY(rtf.contains("{\\colortbl;\\red128\\green255\\blue128;}"));
    QVERIFY(rtf.contains("\r\n[TCP] sent\\par\r\n{\\chshdng0\\chcbpat1\\cb1 [UDP] got}\\par\r\n"));
  }
};

QTEST_MAIN(HighlightTest)
#include "HighlightTest.moc"
