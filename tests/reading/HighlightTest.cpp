// The colour rules against single records: which rule colours the row and which its
// matches, in the rules' order, with the find's two options, on the line column only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reading/Highlights.h"

namespace {

// Runs a highlighter over single in-memory records and checks which rule it picks. A table test
// builds a fresh highlighter from each case's rules, matches one record and compares the two rule
// indexes it gets back, one for colouring the whole row and one for colouring the matches. Two
// smaller tests cover rule lists with nothing usable in them and the detached copying of a list.
THighlightRule Rule(const char* text, bool wholeRow, bool matchCase = false, bool regex = false) {
  THighlightRule rule;
  // The patterns are UTF-8 literals, while the records are raw device bytes, so Cyrillic cases
  // write the two differently.
  rule.Pattern.Text = QString::fromUtf8(text);
  rule.Pattern.MatchCase = matchCase;
  rule.Pattern.Regex = regex;
  rule.WholeRow = wholeRow;
  return rule;
}

// Twenty bytes with the closing blank. It contains "10:00", so a rule for that text tells whether
// the stamp is being searched.
const std::string kStamp = "05-01-2025 10:00:01 ";

struct TCase {
  const char* Name;
  THighlightRules Rules;
  std::string Record;  // without its line end
  // Row index, then matches index, with -1 where no rule of that kind matches. Both count places
  // in the whole of Rules, whatever the kind: {1, 0} means Rules[1] colours the row and Rules[0]
  // the matches.
  THighlightHit Hit;
};

}  // namespace

TEST(HighlightTest, TheFirstMatchingRuleOfEachKindWins) {
  const TCase cases[] = {
      {"no rule matches", {Rule("udp", true), Rule("arp", false)}, kStamp + "[TCP] sent", {}},
      {"two whole-row rules: the first",
       {Rule("tcp", true), Rule("sent", true)},
       kStamp + "[TCP] sent",
       {0, -1}},
      {"the first that matches, not the first",
       {Rule("udp", true), Rule("sent", true)},
       kStamp + "[TCP] sent",
       {1, -1}},
      {"two matches-only rules: the first",
       {Rule("sent", false), Rule("tcp", false)},
       kStamp + "[TCP] sent",
       {-1, 0}},
      // A matches-only rule before a whole-row rule takes nothing from it, and back.
      {"matches-only, then whole row",
       {Rule("sent", false), Rule("tcp", true)},
       kStamp + "[TCP] sent",
       {1, 0}},
      {"whole row, then matches-only",
       {Rule("tcp", true), Rule("udp", true), Rule("sent", false)},
       kStamp + "[TCP] sent",
       {0, 2}},
      {"the stamp is not the line", {Rule("10:00", true)}, kStamp + "[TCP] sent", {}},
      {"a record without a stamp is all line", {Rule("10:00", true)}, "10:00 foreign", {0, -1}},
      {"any case", {Rule("tcp", true)}, kStamp + "[TCP]", {0, -1}},
      {"match case refuses the other case",
       {Rule("tcp", true, true), Rule("TCP", false, true)},
       kStamp + "[TCP]",
       {-1, 1}},
      {"Cyrillic, any case",
       {Rule("ошибка", true)},
       kStamp + "\xce\xd8\xc8\xc1\xca\xc0 5",
       {0, -1}},
      {"Cyrillic, match case",
       {Rule("ошибка", true, true)},
       kStamp + "\xce\xd8\xc8\xc1\xca\xc0 5",
       {}},
      {"an expression",
       {Rule("port [0-9]+$", true, false, true)},
       kStamp + "open port 8080",
       {0, -1}},
      {"the same text taken as text", {Rule("port [0-9]+$", true)}, kStamp + "open port 8080", {}},
      {"brackets as text", {Rule("[UDP]", true)}, kStamp + "[TCP] D", {}},
      {"brackets as an expression: a class",
       {Rule("[UDP]", true, true, true)},
       kStamp + "[TCP] D",
       {0, -1}},
      // Whatever does not compile matches nothing; the rules after it still do.
      {"a bad expression, then a good rule",
       {Rule("(tcp", true, false, true), Rule("tcp", true)},
       kStamp + "(tcp",
       {1, -1}},
      {"an empty rule", {Rule("", true), Rule("tcp", false)}, kStamp + "tcp", {-1, 1}},
  };
  for (const TCase& c : cases) {
    // The checks in the loop don't stop it, so a failure needs the case's name.
    SCOPED_TRACE(c.Name);
    THighlighter highlighter(c.Rules);
    const THighlightHit hit = highlighter.Match(c.Record.data(), c.Record.size());
    EXPECT_EQ(hit.Row, c.Hit.Row);
    EXPECT_EQ(hit.Spans, c.Hit.Spans);
  }
}

TEST(HighlightTest, RulesThatCanMatchNothingLeaveTheHighlighterEmpty) {
  EXPECT_TRUE(THighlighter().IsEmpty());
  EXPECT_TRUE(THighlighter({Rule("", true), Rule("([", false, false, true)}).IsEmpty());
  // One usable rule is enough, even after an expression that does not compile.
  EXPECT_FALSE(THighlighter({Rule("([", true, false, true), Rule("x", false)}).IsEmpty());
}

TEST(HighlightTest, ADetachedCopySharesNoText) {
  const THighlightRules rules = {Rule("tcp", true), Rule("", false)};
  const THighlightRules copy = DetachedCopy(rules);
  // Stops the test on a mismatch, so that copy[0] below is sure to exist.
  ASSERT_EQ(copy, rules);
  // A plain QString copy shares its buffer until one side is written, so equality alone would not
  // show a detached copy.
  EXPECT_FALSE(copy[0].Pattern.Text.isSharedWith(rules[0].Pattern.Text));
}
