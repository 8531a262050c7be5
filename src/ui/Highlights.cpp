#include "ui/Highlights.h"

void THighlights::SetRules(const THighlightRules& rules) {
  if (rules == FHighlighter.Rules()) return;
  FHighlighter = THighlighter(rules);
  Q_EMIT changed();
}

THighlights& Highlights() {
  // Never freed: views may still be disconnecting from it as the program ends.
  static THighlights* highlights = new THighlights;
  return *highlights;
}
