/*
 * Fills menus with actions that work on a capture view, and runs the dialog that asks for a time.
 * Choices travel both ways: an action calls the view's setter, and the view's change signals set
 * the check marks, so a change made elsewhere shows in the menu too. ViewTimeShown and
 * ViewTimeline carry the last choice from one view to the next, which is why each is applied to
 * the view before its actions read their checked state.
 */
#include "ui/ViewMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <string>
#include <utility>

#include "reading/RecordScan.h"
#include "ui/CaptureView.h"
#include "ui/Dialogs.h"
#include "ui/Globals.h"
#include "ui/MarksDialog.h"
#include "ui/HighlightDialog.h"

void AddCopyActions(QMenu* menu, TCaptureView* view, const QString& title) {
  QAction* copy = menu->addAction(QStringLiteral("Копировать"));
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  // The shortcut's context counts the widgets an action was added to, so the view must hold the
  // action as well as the menu for the key to work while the view or a child of it has the focus.
  view->addAction(copy);
  QObject::connect(copy, &QAction::triggered, view, [view, title] {
    QString why;
    // A copy that fails without a reason passes in silence.
    if (!view->CopySelection(&why) && !why.isEmpty())
      AppMessageBox(why, title.isEmpty() ? AppTitle : title, QMessageBox::Information);
  });
  QAction* all = menu->addAction(QStringLiteral("Выделить всё"));
  all->setShortcut(QKeySequence::SelectAll);
  all->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  view->addAction(all);
  QObject::connect(all, &QAction::triggered, view, &TCaptureView::SelectAll);
}

void AskAndGoToTime(TCaptureView* view, const QString& title, const QString& noneAfter) {
  const std::int64_t key = AskTimeKey(view->window(), view);
  if (key < 0) return;
  // Fetched only once the dialog has closed, because its event loop lets other work run while the
  // user types.
  TCaptureDocument* doc = view->Document();
  const std::uint64_t row = doc->RowAtOrAfter(key);
  // RowAtOrAfter answers with a row past the end when nothing is that late: of 10 rows, 9 is
  // shown, while 10 brings the message.
  if (row >= doc->RowCount()) {
    AppMessageBox(noneAfter, title.isEmpty() ? AppTitle : title, QMessageBox::Information);
    return;
  }
  view->ShowRow(row);
}

QAction* AddGoToTimeAction(QMenu* menu, TCaptureView* view, const QString& title,
                           const QString& noneAfter) {
  QAction* action = menu->addAction(QStringLiteral("Перейти ко времени..."));
  // The context stays Qt's default, the whole window, so this key does not depend on the view
  // having the focus.
  action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
  QObject::connect(action, &QAction::triggered, view,
                   [view, title, noneAfter] { AskAndGoToTime(view, title, noneAfter); });
  return action;
}

void AddTimeMenu(QMenu* menu, TCaptureView* view) {
  // Only 0, 1 and 2 are cast to the enum; a stored 7, say, leaves the view with the kind it
  // already has.
  if (ViewTimeShown >= 0 && ViewTimeShown <= 2)
    view->SetTimeShown(static_cast<TCaptureView::TTimeShown>(ViewTimeShown));
  QMenu* times = menu->addMenu(QStringLiteral("Время"));
  // The group is exclusive by default, so checking one kind unchecks the others.
  auto* group = new QActionGroup(times);
  const std::pair<const char*, TCaptureView::TTimeShown> kinds[] = {
      {"Время записи", TCaptureView::TTimeShown::Stamp},
      {"От первой записи", TCaptureView::TTimeShown::SinceFirst},
      {"От предыдущей записи", TCaptureView::TTimeShown::SincePrevious}};
  for (const auto& [caption, kind] : kinds) {
    QAction* action = times->addAction(QString::fromUtf8(caption));
    action->setCheckable(true);
    action->setChecked(view->TimeShown() == kind);
    group->addAction(action);
    // `triggered` comes from the user's choice and not from setChecked, so the connection below
    // can set the mark without calling SetTimeShown again. `kind = kind` makes a plain copy, since
    // C++17 does not let a lambda capture a structured binding by name.
    QObject::connect(action, &QAction::triggered, view, [view, kind = kind] { view->SetTimeShown(kind); });
    QObject::connect(view, &TCaptureView::timeShownChanged, action,
                     [action, kind = kind](TCaptureView::TTimeShown shown) { action->setChecked(shown == kind); });
  }
  QObject::connect(view, &TCaptureView::timeShownChanged, view,
                   [](TCaptureView::TTimeShown shown) { ViewTimeShown = static_cast<int>(shown); });
}

QAction* AddHighlightAction(QMenu* menu, QWidget* window) {
  QAction* action = menu->addAction(QStringLiteral("Подсветка..."));
  action->setToolTip(QStringLiteral("Цвета строк и совпадений по тексту или выражению"));
  QObject::connect(action, &QAction::triggered, window, [window] { EditHighlights(window); });
  return action;
}

QAction* AddTimelineAction(QMenu* menu, TCaptureView* view) {
  view->SetTimelineShown(ViewTimeline);
  QAction* action = menu->addAction(QStringLiteral("Шкала времени"));
  action->setCheckable(true);
  action->setChecked(view->TimelineShown());
  action->setToolTip(
      QStringLiteral("Полоса у прокрутки: записи за всё время, совпадения, перерывы"));
  // `toggled` also fires when the view's own signal changes the mark, so a change made outside
  // this menu is stored in ViewTimeline as well. The round ends there, as setChecked with an
  // unchanged value emits nothing.
  QObject::connect(action, &QAction::toggled, view, [view](bool on) {
    view->SetTimelineShown(on);
    ViewTimeline = on;
  });
  QObject::connect(view, &TCaptureView::timelineShownChanged, action, &QAction::setChecked);
  return action;
}

std::int64_t AskTimeKey(QWidget* parent, TCaptureView* view) {
  QDialog dialog(parent);
  dialog.setWindowTitle(QStringLiteral("Перейти ко времени"));
  // Typed as the rows show it; a field that takes the text as it is, so that what was
  // typed is what is read.
  auto* edit = new QLineEdit(&dialog);
  edit->setPlaceholderText(QStringLiteral("ДД-ММ-ГГГГ ЧЧ:ММ:СС.ммм"));
  // Room for the full stamp of 23 characters and four average ones to spare.
  edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("00-00-0000 00:00:00.000")) +
                        4 * edit->fontMetrics().averageCharWidth());
  // Where the reader is now: the current record's time, or the top one's.
  const std::int64_t current = view->CurrentRow();
  const std::uint64_t row = current >= 0 ? static_cast<std::uint64_t>(current) : view->TopRow();
  std::string date;
  // With no row to read, or a row without a stamp, the field and `date` both stay empty and the
  // placeholder shows the form.
  for (const TCaptureRow& r : view->Document()->ReadRows(row, 1)) {
    if (!r.HasStamp()) continue;
    // The stamp's last character is left out: a StampLength of 24 fills in 23 characters.
    edit->setText(QString::fromLatin1(r.Bytes.data(), static_cast<qsizetype>(r.StampLength) - 1));
    date = r.Bytes.substr(0, 10);
  }
  edit->selectAll();
  auto* note = new QLabel(&dialog);
  note->setStyleSheet(QStringLiteral("color: #c00000"));
  note->setWordWrap(true);
  note->hide();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  std::int64_t key = -1;
  // The lambda holds locals by reference, which works because exec() returns before they go out of
  // scope. The dialog closes with OK only on a key of 0 or more; otherwise it stays open with the
  // note.
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    // Anything but digits and the stamp's signs is refused by the reading, so what
    // Latin-1 cannot hold (taken as '?') is refused too.
    key = reading::TypedTimeKey(edit->text().toLatin1().toStdString(), date);
    if (key >= 0) {
      dialog.accept();
      return;
    }
    note->setText(QStringLiteral("Не удаётся прочитать время «%1». Введите его так, как в строках: "
                                 "ДД-ММ-ГГГГ ЧЧ:ММ:СС или ДД-ММ-ГГГГ ЧЧ:ММ:СС.ммм.")
                      .arg(edit->text()));
    note->show();
    edit->setFocus();
  });
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* form = new QFormLayout(&dialog);
  form->addRow(QStringLiteral("Первая запись не раньше, чем:"), edit);
  form->addRow(note);
  form->addRow(buttons);
  edit->setFocus();
  if (dialog.exec() != QDialog::Accepted) return -1;
  return key;
}

void AddMarkActions(QMenu* menu, TCaptureView* view) {
  const auto add = [menu, view](const QString& caption, const QKeySequence& keys) {
    QAction* action = menu->addAction(caption);
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    view->addAction(action);
    return action;
  };
  QObject::connect(add(QStringLiteral("Поставить или снять метку"), QKeySequence(Qt::CTRL | Qt::Key_M)),
                   &QAction::triggered, view, [view] { view->ToggleMark(); });
  QObject::connect(add(QStringLiteral("Следующая метка"), QKeySequence(Qt::Key_F2)), &QAction::triggered,
                   view, [view] { view->NextMark(true); });
  QObject::connect(add(QStringLiteral("Предыдущая метка"), QKeySequence(Qt::SHIFT | Qt::Key_F2)),
                   &QAction::triggered, view, [view] { view->NextMark(false); });
  QAction* list = menu->addAction(QStringLiteral("Метки..."));
  QObject::connect(list, &QAction::triggered, view, [view] {
    // One list per view, brought to the front when asked again.
    auto* dialog = view->findChild<TMarksDialog*>();
    if (dialog == nullptr) {
      dialog = new TMarksDialog(view, view->window());
      // Made a child of the view so that findChild meets it next time. The flags are passed again
      // because setParent without them would clear the window type and embed the dialog in the
      // view.
      dialog->setParent(view, dialog->windowFlags());
      // Closing deletes the dialog, so the next request finds none and builds a new one.
      dialog->setAttribute(Qt::WA_DeleteOnClose);
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
  });
}

void AddNumbersAction(QMenu* menu, TCaptureView* view) {
  QAction* numbers = menu->addAction(QStringLiteral("Номера записей"));
  numbers->setCheckable(true);
  numbers->setChecked(view->NumbersShown());
  // The mark and the view follow each other, and an unchanged mark emits nothing, which stops the
  // echo. Unlike the time kind and the timeline, the choice is not stored here for other views.
  QObject::connect(numbers, &QAction::toggled, view, &TCaptureView::SetNumbersShown);
  QObject::connect(view, &TCaptureView::numbersShownChanged, numbers, &QAction::setChecked);
}
