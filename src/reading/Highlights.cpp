/*
 * Compiles the colour rules once into lists kept in step by index, then tries them in order on a
 * record until both kinds of colour are settled.
 */
#include "reading/Highlights.h"

THighlightRules DetachedCopy(const THighlightRules& rules) {
  THighlightRules copy = rules;
  // Building from pointer and length copies the characters; plain assignment would only share
  // them.
  for (THighlightRule& rule : copy)
    rule.Pattern.Text = QString(rule.Pattern.Text.constData(), rule.Pattern.Text.size());
  return copy;
}

THighlighter::THighlighter(const THighlightRules& rules) : FRules(rules) {
  FText.reserve(FRules.size());
  FRecords.reserve(FRules.size());
  for (const THighlightRule& rule : FRules) {
    FText.emplace_back(rule.Pattern);
    const TTextMatcher& text = FText.back();
    if (text.IsEmpty() || !text.IsValid()) {
      // The empty slot keeps indexes aligned, since Match returns positions in FRules.
      FRecords.emplace_back();
      continue;
    }
    FRecords.emplace_back(std::in_place, text);
    ++FUsable;
    (rule.WholeRow ? FAnyRow : FAnySpans) = true;
  }
}

THighlightHit THighlighter::Match(const char* record, std::size_t n) {
  THighlightHit hit;
  // A kind without usable rules starts settled: with whole-row rules alone, the first match ends
  // the loop.
  bool rowDone = !FAnyRow;
  bool spansDone = !FAnySpans;
  for (std::size_t i = 0; i < FRules.size() && !(rowDone && spansDone); ++i) {
    if (!FRecords[i]) continue;
    const bool wholeRow = FRules[i].WholeRow;
    if (wholeRow ? rowDone : spansDone) continue;
    if (!FRecords[i]->MatchRecord(record, n)) continue;
    if (wholeRow) {
      hit.Row = static_cast<int>(i);
      rowDone = true;
    } else {
      hit.Spans = static_cast<int>(i);
      spansDone = true;
    }
  }
  return hit;
}
