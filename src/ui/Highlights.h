// The program's one list of colour rules (reading/Highlights.h), which every capture view
// paints by: set here, it shows at once in the live view and in every viewer.
#pragma once

#include <QObject>

#include "reading/Highlights.h"

class THighlights : public QObject {
  Q_OBJECT
 public:
  const THighlightRules& Rules() const { return FHighlighter.Rules(); }
  // changed() follows when the rules differ from the ones there were.
  void SetRules(const THighlightRules& rules);
  // The rules compiled once per change, for the views to match the rows they paint
  // (GUI thread only).
  THighlighter& Highlighter() { return FHighlighter; }

 Q_SIGNALS:
  void changed();

 private:
  THighlighter FHighlighter;
};

// The program's rules; made at the first call, on the GUI thread.
THighlights& Highlights();
