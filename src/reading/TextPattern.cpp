/*
 * Matches lines against a pattern prepared once in the constructor. Plain text goes through
 * QString's search with FCase, an expression through QRegularExpression with its own case option.
 */
#include "reading/TextPattern.h"

TTextMatcher::TTextMatcher(const TTextPattern& pattern)
    : FPattern(pattern), FCase(pattern.MatchCase ? Qt::CaseSensitive : Qt::CaseInsensitive) {
  if (!pattern.Regex || pattern.Text.isEmpty()) return;
  QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption;
  if (!pattern.MatchCase) options |= QRegularExpression::CaseInsensitiveOption;
  FExpression = QRegularExpression(pattern.Text, options);
  if (!FExpression.isValid()) {
    FError = FExpression.errorString();
    // IsValid() looks only at FError, so a refused expression must never leave it empty.
    if (FError.isEmpty()) FError = QStringLiteral("invalid expression");
    return;
  }
  // Compiled now, not at the first of many thousand lines.
  FExpression.optimize();
}

bool TTextMatcher::Matches(const QString& line) const {
  // Qt finds an empty text in every string, so the empty pattern has to be turned away first.
  if (IsEmpty() || !IsValid()) return false;
  if (!FPattern.Regex) return line.contains(FPattern.Text, FCase);
  return FExpression.match(line).hasMatch();
}

QList<TTextSpan> TTextMatcher::Spans(const QString& line, int limit) const {
  QList<TTextSpan> spans;
  if (IsEmpty() || !IsValid()) return spans;
  if (!FPattern.Regex) {
    const auto length = static_cast<int>(FPattern.Text.size());
    // Going on at at + length keeps the spans apart: "aa" in "aaaaa" gives 0 and 2. The length is
    // above 0 here, so the search moves forward.
    for (qsizetype at = line.indexOf(FPattern.Text, 0, FCase); at >= 0 && spans.size() < limit;
         at = line.indexOf(FPattern.Text, at + length, FCase))
      spans.append({static_cast<int>(at), length});
    return spans;
  }
  QRegularExpressionMatchIterator it = FExpression.globalMatch(line);
  while (it.hasNext() && spans.size() < limit) {
    const QRegularExpressionMatch m = it.next();
    spans.append({static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedLength())});
  }
  return spans;
}
