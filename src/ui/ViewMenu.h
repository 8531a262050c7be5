// What every window that shows a capture view offers the same way: the time column's
// choice in its "Вид" menu, the question "Перейти ко времени", and the colour rules.
#pragma once

#include <cstdint>

class QAction;
class QMenu;
class QString;
class QWidget;
class TCaptureView;

// Adds "Копировать" (Ctrl+C) and "Выделить всё" (Ctrl+A) to `menu`, their keys taken while
// the view has the focus; a copy refused for its size says why in a box titled `title`
// (empty: the program's title at the time).
void AddCopyActions(QMenu* menu, TCaptureView* view, const QString& title);

// Asks for a time (AskTimeKey) and shows the first row at or after it, or says `noneAfter`
// when there is none.
void AskAndGoToTime(TCaptureView* view, const QString& title, const QString& noneAfter);
// Adds "Перейти ко времени..." (Ctrl+G), which does AskAndGoToTime.
QAction* AddGoToTimeAction(QMenu* menu, TCaptureView* view, const QString& title,
                           const QString& noneAfter);

// Adds "Время" with its three kinds to `menu`; the view starts with the kind last chosen
// in any view (kept in the settings) and a choice here or by a click in the column is
// the new last one.
void AddTimeMenu(QMenu* menu, TCaptureView* view);

// Adds "Подсветка...", which opens the colour rules' dialog over `window`; the rules are the
// program's, shown in every view.
QAction* AddHighlightAction(QMenu* menu, QWidget* window);
// Adds "Шкала времени", checked while the view shows its timeline; the view starts as the
// last choice in any view had it (kept in the settings), and a choice here is the new last.
QAction* AddTimelineAction(QMenu* menu, TCaptureView* view);

// Asks for a time, typed as the view's rows show it, offering the current (or top) row's
// own; its key (YYYYMMDDHHNNSSzzz), or -1 when the user cancelled. A time that cannot be
// read is said in the dialog, never guessed.
std::int64_t AskTimeKey(QWidget* parent, TCaptureView* view);

// Adds the marks' commands to `menu`: "Поставить/снять метку" (Ctrl+M), "Следующая метка"
// (F2), "Предыдущая метка" (Shift+F2), "Метки..." (the list); their keys taken while the
// view has the focus.
void AddMarkActions(QMenu* menu, TCaptureView* view);

// Adds "Номера записей" (checkable, on) to a "Вид" menu.
void AddNumbersAction(QMenu* menu, TCaptureView* view);
