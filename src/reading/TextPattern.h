// What the log view's find and filter look for: a piece of text or a regular
// expression, with or without regard to case, compiled once and then matched
// against many lines.
#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>

struct TTextPattern {
  QString Text;
  bool MatchCase = false;
  bool Regex = false;

  bool operator==(const TTextPattern&) const = default;
};

// A stretch of a line that matched: where it begins and how long it is.
struct TTextSpan {
  int Start = 0;
  int Length = 0;
};

// A compiled pattern. An empty one matches no line here; the filter treats it as
// "no filter" and the find as "nothing to find".
class TTextMatcher {
 public:
  TTextMatcher() = default;
  explicit TTextMatcher(const TTextPattern& pattern);

  const TTextPattern& Pattern() const { return FPattern; }
  bool IsValid() const { return FError.isEmpty(); }
  // Why the regular expression is refused; empty when it is not.
  QString Error() const { return FError; }
  bool IsEmpty() const { return FPattern.Text.isEmpty(); }
  // A line matches when the pattern occurs in it anywhere (for an expression
  // that can match nothing, such as "^$", an empty occurrence counts).
  bool Matches(const QString& line) const;
  // Every occurrence in the line, in order, none overlapping; at most `limit`.
  // An empty occurrence (an expression such as "x*") is given with Length 0.
  QList<TTextSpan> Spans(const QString& line, int limit = 1000) const;

 private:
  TTextPattern FPattern;
  QRegularExpression FExpression;
  QString FError;
  Qt::CaseSensitivity FCase = Qt::CaseInsensitive;
};
