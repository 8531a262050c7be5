// What the find bar and the filter field work on: the live log view, or a capture
// viewer's rows. Each says in its own way how many lines match; the bar only asks.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <utility>

#include "reading/TextPattern.h"

class QWidget;

class TLineSearch {
 public:
  virtual ~TLineSearch() = default;

  // The widget the lines are shown in; the focus goes back to it.
  virtual QWidget* SearchWidget() = 0;

  // Shows only the lines that match; an empty pattern shows every line again.
  // False, and nothing changed, for an expression that does not compile.
  virtual bool SetFilter(const TTextPattern& pattern) = 0;
  virtual bool FilterActive() const = 0;

  // Highlights and counts the shown lines that match; an empty pattern clears both.
  // False for an expression that does not compile.
  virtual bool SetFindPattern(const TTextPattern& pattern) = 0;
  // Shown lines that match; -1 while they are still being counted.
  virtual std::int64_t FindMatchCount() const = 0;
  // The next or previous match from the current place, wrapping; false when none.
  virtual bool FindNext() = 0;
  virtual bool FindPrevious() = 0;

  // The text selected within one line, to look for; empty otherwise.
  virtual QString SelectedLineText() const = 0;

  // Told whenever FindMatchCount() may have changed.
  void SetFindCountListener(std::function<void()> listener) { FFindCountListener = std::move(listener); }

 protected:
  void NotifyFindCount() {
    if (FFindCountListener) FFindCountListener();
  }

 private:
  std::function<void()> FFindCountListener;
};
