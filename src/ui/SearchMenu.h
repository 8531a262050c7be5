// The search part of an "Правка" menu, the same in every window that shows lines: find
// (Ctrl+F), the next and the previous match (F3, Shift+F3; with nothing to go to they open
// the find bar) and the filter field (Ctrl+Shift+F).
#pragma once

class QAction;
class QMenu;
class QWidget;
class TFilterBox;
class TFindBar;
class TLineSearch;

struct TSearchActions {
  QAction* Find = nullptr;
  QAction* FindNext = nullptr;
  QAction* FindPrevious = nullptr;
  QAction* Filter = nullptr;
};

// Adds the actions to `menu`; `context` owns the connections.
TSearchActions AddSearchActions(QMenu* menu, QWidget* context, TLineSearch* view, TFindBar* bar,
                                TFilterBox* filter);
