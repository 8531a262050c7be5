// Colour rules: rows whose line matches a rule's text or expression get its colour,
// as the whole row's background or behind its matches alone. The rules go in order:
//
// - the row's background is the colour of the first whole-row rule that matches it;
// - the first matches-only rule that matches it colours its own matches, over that
//   background, whatever whole-row rule coloured the row.
//
// So a matches-only rule never keeps a whole-row rule after it from colouring the row,
// nor the other way round; two rules of the same kind, the first wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "reading/RecordMatcher.h"
#include "reading/TextPattern.h"

struct THighlightRule {
  TTextPattern Pattern;
  std::uint32_t Rgb = 0xFFE0B0;  // 0xRRGGBB
  bool WholeRow = true;          // else only its matches

  bool operator==(const THighlightRule&) const = default;
};
using THighlightRules = std::vector<THighlightRule>;

// More are not read from the settings, nor added in the dialog.
inline constexpr std::size_t kMaxHighlightRules = 100;

// A copy whose texts share no data with the rules given, to be handed to another thread:
// Qt's shared text counts its references where the thread checker cannot see them.
THighlightRules DetachedCopy(const THighlightRules& rules);

// What the rules make of one row: the rule whose colour is the row's background, and
// the one whose matches are coloured; -1 for none.
struct THighlightHit {
  int Row = -1;
  int Spans = -1;
  bool operator==(const THighlightHit&) const = default;
};

// The rules compiled, once, to be matched against many records: each rule's record
// matcher finds its text in the record's bytes as the filter does, without decoding.
// A rule with an empty text, or an expression that does not compile, matches nothing.
// Matching uses buffers of its own: one thread at a time.
class THighlighter {
 public:
  THighlighter() = default;
  explicit THighlighter(const THighlightRules& rules);

  const THighlightRules& Rules() const { return FRules; }
  // No rule can match: painting and exporting go as without rules.
  bool IsEmpty() const { return FUsable == 0; }
  // A record's bytes without the line end (the first kMaxStampLength + kMaxMatchedLine
  // of them are enough); its line column is matched.
  THighlightHit Match(const char* record, std::size_t n);
  // Rule `rule`'s pattern, for the stretches it matches in a decoded line.
  const TTextMatcher& Matcher(int rule) const { return FText[static_cast<std::size_t>(rule)]; }

 private:
  THighlightRules FRules;
  std::vector<TTextMatcher> FText;
  std::vector<std::optional<reading::TRecordMatcher>> FRecords;  // none: matches nothing
  std::size_t FUsable = 0;
  bool FAnyRow = false, FAnySpans = false;
};
