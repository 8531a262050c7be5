// The windows laid out as they are drawn, wherever they run: offscreen, on X under a
// window manager, under Wine, at a scale of 1 and of 2 (ctest runs the suite in each).
// The main window's and the message-source dialog's controls stand at their designed
// places, inside their windows, none on another, none cutting its caption short; the
// status line's text has its room above the window's edge; the dialog's boxes lie under
// their group box's caption; the log's notes leave its rows uncovered; the find bar's
// controls keep their places while its count changes.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QtTest>

#include "../support/DeviceBed.h"
#include "../support/UiFixture.h"
#include "ui/FindBar.h"
#include "ui/Globals.h"
#include "ui/MainForm.h"
#include "ui/SourcesForm.h"

namespace {

struct TPlace {
  const char* Name;
  QRect Design;
  unsigned Anchors;
};

// Where an anchored control stands in a client of another size than the design's.
QRect Anchored(const TPlace& place, QSize client, QSize design) {
  const int dx = client.width() - design.width();
  const int dy = client.height() - design.height();
  QRect r = place.Design;
  if ((place.Anchors & akLeft) && (place.Anchors & akRight))
    r.setWidth(r.width() + dx);
  else if (place.Anchors & akRight)
    r.translate(dx, 0);
  if ((place.Anchors & akTop) && (place.Anchors & akBottom))
    r.setHeight(r.height() + dy);
  else if (place.Anchors & akBottom)
    r.translate(0, dy);
  return r;
}

QString Caption(const QWidget* w) {
  if (const auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
  if (const auto* l = qobject_cast<const QLabel*>(w)) return l->text();
  return {};
}

QString Describe(const QWidget* w) {
  const QRect r = w->geometry();
  return QStringLiteral("%1 \"%2\" at %3,%4 %5x%6")
      .arg(QString::fromLatin1(w->metaObject()->className()),
           w->objectName().isEmpty() ? Caption(w) : w->objectName())
      .arg(r.x())
      .arg(r.y())
      .arg(r.width())
      .arg(r.height());
}

// A caption is cut short when its text (with a box's indicator, or a button's margins)
// needs more room than the control has, across or down.
QString CaptionCut(const QWidget* w) {
  const QString text = Caption(w);
  if (text.isEmpty()) return {};
  const QFontMetrics metrics = w->fontMetrics();
  QSize needs(metrics.horizontalAdvance(text), metrics.height());
  if (qobject_cast<const QCheckBox*>(w) != nullptr) {
    needs.setWidth(w->sizeHint().width());
  } else if (qobject_cast<const QPushButton*>(w) != nullptr) {
    const QStyle* style = w->style();
    needs += QSize(style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, w) +
                       2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w),
                   0);
  } else if (const auto* label = qobject_cast<const QLabel*>(w)) {
    needs += QSize(2 * label->frameWidth(), 2 * label->frameWidth());
  }
  if (needs.width() <= w->width() && needs.height() <= w->height()) return {};
  return QStringLiteral("%1 needs %2x%3").arg(Describe(w)).arg(needs.width()).arg(needs.height());
}

// What goes wrong among the visible controls of one parent: one outside `room`, two on
// each other, a caption cut short. `outsideAllowed` may stand past the room's edge.
QStringList LayoutFaults(const QList<QWidget*>& controls, const QRect& room,
                         const QList<QWidget*>& outsideAllowed = {}) {
  QStringList faults;
  for (qsizetype i = 0; i < controls.size(); ++i) {
    const QWidget* a = controls[i];
    if (!outsideAllowed.contains(a) && !room.contains(a->geometry()))
      faults << QStringLiteral("%1 is outside %2,%3 %4x%5")
                    .arg(Describe(a))
                    .arg(room.x())
                    .arg(room.y())
                    .arg(room.width())
                    .arg(room.height());
    for (qsizetype j = i + 1; j < controls.size(); ++j)
      if (a->geometry().intersects(controls[j]->geometry()))
        faults << QStringLiteral("%1 overlaps %2").arg(Describe(a), Describe(controls[j]));
    const QString cut = CaptionCut(a);
    if (!cut.isEmpty()) faults << cut;
  }
  return faults;
}

QList<QWidget*> VisibleChildren(QWidget* parent) {
  QList<QWidget*> children;
  for (QWidget* w : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w->isVisible()) children << w;
  return children;
}

// The note of a log view whose text starts so; null while none shows.
QLabel* Note(QWidget* view, const QString& prefix) {
  for (QLabel* label : view->findChildren<QLabel*>())
    if (label->isVisible() && label->text().startsWith(prefix)) return label;
  return nullptr;
}

}  // namespace

class LayoutTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> FDir;
  std::unique_ptr<TDialogRecorder> FDialogs;
  std::unique_ptr<TSourcesForm> FSources;
  std::unique_ptr<TMainForm> FForm;

  // The main window at its first start, framed and settled, with no device.
  TMainForm& Start() {
    WriteFile(FDir->filePath(QStringLiteral("Zelkora.ini")), "[COMMON]\r\nAutoFind=0\r\n");
    FForm = std::make_unique<TMainForm>();
    MainForm = FForm.get();
    FForm->ProgramPath = ProgramFolder(*FDir);
    FForm->show();
    [&] { QVERIFY(QTest::qWaitForWindowExposed(FForm.get())); }();
    [&] { QTRY_VERIFY(FForm->PlacementSettled()); }();
    QTest::qWait(100);  // the window manager's answer to the last resize
    return *FForm;
  }

 private Q_SLOTS:
  void init() {
    devbed::Reset();
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(devbed::PlaceDriver(FDir->path()));
    FDialogs = std::make_unique<TDialogRecorder>();
    FSources = std::make_unique<TSourcesForm>();
    SourcesForm = FSources.get();
    AppVersion = {1, 1, 0};
  }
  void cleanup() {
    if (FForm) FForm->close();
    FForm.reset();
    MainForm = nullptr;
    FSources.reset();
    SourcesForm = nullptr;
    QCOMPARE(FDialogs->Exceptions, std::vector<QString>{});
    FDialogs.reset();
  }

  // The client under the menu bar has the designed height, and the designed width
  // unless the frame's minimum asks for more; each control stands at its designed
  // place, moved by its anchors for the client it got.
  void theMainWindowsControlsStandAtTheirDesignedPlaces() {
    TMainForm& f = Start();
    const QSize design = TMainForm::kDesignClient;
    const QSize client = f.centralWidget()->size();
    const int frameWidth = f.FormWidth() - f.width();
    QCOMPARE(client, QSize(std::max(design.width(), 560 - frameWidth), design.height()));
    QCOMPARE(f.centralWidget()->geometry().top(), f.menuBar()->geometry().bottom() + 1);

    const QList<std::pair<QWidget*, TPlace>> table = {
        {f.SerNum, {"SerNum", {62, 4, 72, 20}, akLeft | akTop}},
        {f.FVersion, {"FVersion", {251, 4, 106, 20}, akLeft | akTop}},
        {f.btnFindDev, {"btnFindDev", {372, 4, 75, 20}, akLeft | akTop}},
        {f.cbAutoFind, {"cbAutoFind", {456, 6, 97, 17}, akLeft | akTop}},
        {f.reLog, {"reLog", {4, 28, 545, 282}, akLeft | akTop | akRight | akBottom}},
        {f.btnClear, {"btnClear", {4, 316, 130, 32}, akLeft | akBottom}},
        {f.btnSaveToFile, {"btnSaveToFile", {162, 316, 130, 32}, akLeft | akBottom}},
        {f.btnStartPoll, {"btnStartPoll", {371, 316, 178, 32}, akRight | akBottom}},
        {f.cbAutoWriteFile, {"cbAutoWriteFile", {4, 352, 152, 17}, akLeft | akBottom}},
        {f.cbWriteOnlyFile, {"cbWriteOnlyFile", {162, 352, 179, 17}, akLeft | akBottom}},
        {f.lblStatus, {"lblStatus", {14, 373, 524, 24}, akLeft | akRight | akBottom}},
    };
    for (const auto& [control, place] : table)
      QVERIFY2(control->geometry() == Anchored(place, client, design),
               qPrintable(QStringLiteral("%1: %2").arg(QString::fromLatin1(place.Name),
                                                       Describe(control))));
    // Labels sized to their text, no narrower than drawn.
    for (const auto& [label, place] : QList<std::pair<QLabel*, TPlace>>{
             {f.Label2, {"Label2", {8, 6, 48, 16}, akLeft | akTop}},
             {f.Label4, {"Label4", {172, 6, 73, 16}, akLeft | akTop}}}) {
      QCOMPARE(label->geometry().topLeft(), place.Design.topLeft());
      QCOMPARE(label->height(), place.Design.height());
      QVERIFY(label->width() >= place.Design.width());
    }
  }

  // Nothing of the main window stands on another control, past the client's edge or
  // with its caption cut short, at the first start and at the smallest size.
  void theMainWindowsControlsFitTheirPlaces() {
    TMainForm& f = Start();
    QWidget* client = f.centralWidget();
    // The status line's strip runs a pixel past the designed client (373 + 24 > 396): its
    // text is looked at on its own below.
    QStringList faults = LayoutFaults(VisibleChildren(client), client->rect(), {f.lblStatus});
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    f.resize(f.minimumSize());
    QTRY_COMPARE(f.size(), f.minimumSize());
    faults = LayoutFaults(VisibleChildren(client), client->rect(), {f.lblStatus});
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
  }

  // The status line's text stands at the top of its strip, as the form lays out a label,
  // with room between it and the window's lower edge, whatever the text.
  void theStatusLineHasRoomBelowItsText() {
    TMainForm& f = Start();
    for (const QString& text :
         {QStringLiteral("Устройство отключено"), QStringLiteral("Устройство подключено"),
          QStringLiteral("Ошибка")}) {
      f.SetStatus(text, false);
      QLabel* status = f.lblStatus;
      const QFontMetrics metrics = status->fontMetrics();
      const QRect drawn = QStyle::alignedRect(
          status->layoutDirection(), status->alignment(),
          QSize(metrics.horizontalAdvance(text), metrics.height()), status->contentsRect());
      const QRect inClient = drawn.translated(status->pos());
      QCOMPARE(inClient.top(), status->geometry().top());
      QVERIFY2(inClient.bottom() <= f.centralWidget()->height() - 1 - 3,
               qPrintable(QStringLiteral("text %1..%2 in a client %3 high")
                              .arg(inClient.top())
                              .arg(inClient.bottom())
                              .arg(f.centralWidget()->height())));
    }
  }

  // Each box of the message-source dialog lies inside its group box's contents, under
  // the caption and off the frame, in rows 19 apart and columns 140 apart; the buttons
  // stand at their designed places, the two tick buttons in the row's free corner.
  void theSourceBoxesLieUnderTheGroupBoxsCaption() {
    TSourcesForm& d = *SourcesForm;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QCOMPARE(d.size(), QSize(428, 257));
    const QRect contents = d.GroupBox1->contentsRect();
    const int firstRow = d.Box(1)->geometry().top();
    QVERIFY(firstRow >= 15);
    for (int n = 1; n <= 30; ++n) {
      const int row = (n + 2) / 3;
      const int column = (n - 1) % 3 + 1;
      const QRect box = d.Box(n)->geometry();
      QVERIFY2(contents.contains(box),
               qPrintable(QStringLiteral("cb%1 %2 outside the contents %3,%4 %5x%6")
                              .arg(n)
                              .arg(Describe(d.Box(n)))
                              .arg(contents.x())
                              .arg(contents.y())
                              .arg(contents.width())
                              .arg(contents.height())));
      QCOMPARE(box.topLeft(), QPoint(8 + 140 * (column - 1), firstRow + 19 * (row - 1)));
      QCOMPARE(box.height(), 17);
      QVERIFY(box.width() >= 97 && box.width() < 140);  // wider only for a caption's need
    }
    QStringList faults = LayoutFaults(VisibleChildren(d.GroupBox1), contents);
    faults << LayoutFaults(VisibleChildren(&d), d.rect());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    QCOMPARE(d.GroupBox1->geometry(), QRect(6, 7, 416, 213));
    QCOMPARE(d.btnOk->geometry(), QRect(218, 228, 75, 25));
    QCOMPARE(d.btnCancel->geometry(), QRect(345, 228, 75, 25));
    for (QPushButton* helper : {d.btnAll, d.btnNone}) {
      QCOMPARE(helper->geometry().top(), 228);
      QVERIFY(helper->geometry().right() < d.btnOk->geometry().left());
    }
    d.hide();
  }

  // The notes of the log view sit in a strip of their own under its rows: paused with
  // new lines, filtered, and both at once.
  void theLogsNotesLeaveItsRowsUncovered() {
    TMainForm& f = Start();
    TLogView* log = f.reLog;
    for (int i = 0; i < 200; ++i)
      log->AddLine(QStringLiteral("%1 [%2] a line long enough to run under any note at the "
                                  "view's right edge, where the filter's badge stands ....")
                       .arg(i, 8, 10, QLatin1Char('0'))
                       .arg(i % 2 == 0 ? "TCP" : "UDP"));
    log->Flush();
    const QRect wholeRows = log->viewport()->geometry();
    log->ScrollToRow(10);
    QVERIFY(!log->Following());
    for (int i = 0; i < 50; ++i) log->AddLine(QStringLiteral("new %1 [TCP]").arg(i));
    log->Flush();
    QTRY_VERIFY(Note(log, QStringLiteral("Пауза")) != nullptr);
    const auto check = [&](const QStringList& prefixes) {
      const QRect rows = log->viewport()->geometry();
      QCOMPARE(rows.top(), wholeRows.top());
      QVector<QRect> notes;
      for (const QString& prefix : prefixes) {
        QLabel* note = Note(log, prefix);
        QVERIFY2(note != nullptr, qPrintable(prefix));
        QVERIFY2(!note->geometry().intersects(rows),
                 qPrintable(QStringLiteral("%1 over the rows %2,%3 %4x%5")
                                .arg(Describe(note))
                                .arg(rows.x())
                                .arg(rows.y())
                                .arg(rows.width())
                                .arg(rows.height())));
        QVERIFY2(log->rect().contains(note->geometry()),
                 qPrintable(Describe(note) +
                            QStringLiteral(" in %1x%2").arg(log->width()).arg(log->height())));
        QVERIFY(note->geometry().bottom() <
                log->horizontalScrollBar()->mapTo(log, QPoint(0, 0)).y());
        QVERIFY(note->sizeHint().width() <= note->width());
        for (const QRect& other : notes) QVERIFY(!other.intersects(note->geometry()));
        notes << note->geometry();
      }
    };
    check({QStringLiteral("Пауза")});
    if (QTest::currentTestFailed()) return;
    // A new filter counts the new lines afresh: more come while it stands.
    QVERIFY(log->SetFilter({QStringLiteral("TCP"), false, false}));
    QTRY_VERIFY(Note(log, QStringLiteral("Фильтр")) != nullptr);
    for (int i = 50; i < 100; ++i) log->AddLine(QStringLiteral("new %1 [TCP]").arg(i));
    log->Flush();
    QTRY_VERIFY(Note(log, QStringLiteral("Пауза")) != nullptr);
    check({QStringLiteral("Пауза"), QStringLiteral("Фильтр")});
    if (QTest::currentTestFailed()) return;
    log->SetFollowing(true);
    QTRY_VERIFY(Note(log, QStringLiteral("Пауза")) == nullptr);
    check({QStringLiteral("Фильтр")});
    if (QTest::currentTestFailed()) return;
    QVERIFY(log->SetFilter({}));
    QTRY_VERIFY(Note(log, QStringLiteral("Фильтр")) == nullptr);
    // With no note the rows have the whole view again.
    QCOMPARE(log->viewport()->geometry(), wholeRows);
  }

  // The find bar's field, arrows, options and close button keep their places whatever
  // the count says, from nothing through a five-digit count to an error; the count's
  // text is never cut, and nothing in the bar stands on another.
  void theFindBarsControlsKeepTheirPlacesAsTheCountChanges() {
    TMainForm& f = Start();
    f.reLog->AddLine(QStringLiteral("alpha"));
    for (int i = 0; i < 12345; ++i) f.reLog->AddLine(QStringLiteral("beta %1").arg(i));
    f.reLog->Flush();
    f.activateWindow();
    f.mFind->trigger();
    TFindBar* bar = f.FindBar;
    QVERIFY(bar->isVisible());
    QList<QWidget*> fixed = {bar->Field(),     bar->PreviousButton(), bar->NextButton(),
                             bar->MatchCase(), bar->Regex(),          bar->Count()};
    const auto places = [&] {
      QList<QRect> rects;
      for (QWidget* w : fixed) rects << w->geometry();
      return rects;
    };
    const QList<QRect> empty = places();
    struct TStep {
      QString Text;
      bool Regex;
      QString Count;
    };
    const QList<TStep> steps = {
        {QStringLiteral("zzz"), false, QStringLiteral("Не найдено")},
        {QStringLiteral("alpha"), false, QStringLiteral("Совпадений: 1")},
        {QStringLiteral("beta"), false, QStringLiteral("Совпадений: 12345")},
        {QStringLiteral("beta ("), true, QStringLiteral("Ошибка в выражении")},
    };
    for (const TStep& step : steps) {
      bar->Regex()->setChecked(step.Regex);
      bar->Field()->setText(step.Text);
      QTRY_COMPARE(bar->Count()->text(), step.Count);
      QCoreApplication::processEvents();  // the bar's layout settles
      QCOMPARE(places(), empty);
      const QStringList faults = LayoutFaults(VisibleChildren(bar), bar->rect());
      QVERIFY2(faults.isEmpty(),
               qPrintable(step.Count + QLatin1Char('\n') + faults.join(QLatin1Char('\n'))));
    }
  }
};

QTEST_MAIN(LayoutTest)
#include "LayoutTest.moc"
