/*
 * Fills a menu with the search actions, wires them to the find bar, the line view and the filter
 * field, and returns them to the caller. The menu owns the actions; the lambdas hold plain
 * pointers, so what they point to has to live as long as `context`.
 */
#include "ui/SearchMenu.h"

#include <QAction>
#include <QMenu>

#include "ui/FilterBox.h"
#include "ui/FindBar.h"
#include "ui/LineSearch.h"

TSearchActions AddSearchActions(QMenu* menu, QWidget* context, TLineSearch* view, TFindBar* bar,
                                TFilterBox* filter) {
  TSearchActions actions;
  actions.Find = menu->addAction(QStringLiteral("Найти..."));
  actions.Find->setShortcut(QKeySequence::Find);
  QObject::connect(actions.Find, &QAction::triggered, bar, &TFindBar::Open);
  actions.FindNext = menu->addAction(QStringLiteral("Найти далее"));
  actions.FindNext->setShortcut(QKeySequence(Qt::Key_F3));
  // A failed search opens the bar only when it is closed.
  QObject::connect(actions.FindNext, &QAction::triggered, context, [view, bar] {
    if (!view->FindNext() && !bar->IsOpen()) bar->Open();
  });
  actions.FindPrevious = menu->addAction(QStringLiteral("Найти ранее"));
  actions.FindPrevious->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3));
  QObject::connect(actions.FindPrevious, &QAction::triggered, context, [view, bar] {
    if (!view->FindPrevious() && !bar->IsOpen()) bar->Open();
  });
  actions.Filter = menu->addAction(QStringLiteral("Фильтр"));
  actions.Filter->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
  // Selecting the old text lets the next typing replace it.
  QObject::connect(actions.Filter, &QAction::triggered, context, [filter] {
    filter->setFocus(Qt::ShortcutFocusReason);
    filter->selectAll();
  });
  return actions;
}
