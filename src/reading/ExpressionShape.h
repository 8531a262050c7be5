// What the text of a regular expression tells about how it can be run over many
// records at once. Every answer errs on the safe side: an expression it cannot be sure
// of is run the slow, exact way.
#pragma once

#include <QString>
#include <vector>

namespace reading {

// Whether an expression finds the same lines when run over many lines joined by '\n'
// (with ^ and $ at each line's ends) as over each line alone.
bool JoinedSearchIsExact(const QString& expression);
// Whether ^ or $ may stand in it as line anchors.
bool HasLineAnchors(const QString& expression);
// The longest piece of plain text that every match holds; empty when there is none
// for certain.
QString RequiredText(const QString& expression);
// An expression that is only a run of single characters (plain ones, classes, escapes
// such as \d or \W, '.', each repeated a fixed number of times at most): the pieces,
// one per character it takes; false for anything else.
bool CharacterRun(const QString& expression, std::vector<QString>* pieces);

}  // namespace reading

#include <QRegularExpression>
#include <string>

namespace reading {

// The expression as a pattern for 8-bit PCRE2 without UTF on Windows-1251 bytes that takes
// exactly the byte strings whose decoded text the expression takes, at the same places;
// false when that cannot be made sure of. `caseless` as CaseInsensitiveOption.
bool ByteExpressionText(const QString& expression, bool caseless, std::string* out);
// An expression that is only alternatives (two or more) split by '|' outside classes:
// the alternatives' texts; false for anything else. Each may hold anything but a '|'.
bool Alternatives(const QString& expression, std::vector<QString>* alternatives);

}  // namespace reading
