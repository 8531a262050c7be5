// What every window that shows a capture view offers the same way: the time column's
// choice in its "Вид" menu, and the question "Перейти ко времени".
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

// Adds "Шкала времени", checked while the view shows its timeline; the view starts as the
// last choice in any view had it (kept in the settings), and a choice here is the new last.
QAction* AddTimelineAction(QMenu* menu, TCaptureView* view);

// Asks for a time, typed as the view's rows show it, offering the current (or top) row's
// own; its key (YYYYMMDDHHNNSSzzz), or -1 when the user cancelled. A time that cannot be
// read is said in the dialog, never guessed.
std::int64_t AskTimeKey(QWidget* parent, TCaptureView* view);
