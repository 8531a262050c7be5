#include "reading/RecordMatcher.h"

#include <algorithm>
#include <cstring>

#include "reading/ExpressionShape.h"
#include "reading/RecordScan.h"

namespace reading {

namespace {

constexpr std::size_t kNone = TByteSearch::kNone;
// More than one line in this many holding an expression's text: it runs over them all.
constexpr std::size_t kDenseCandidates = 8;

// \w and \b without Unicode properties: ASCII letters, digits and '_'.
bool IsWordCharacter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'_';
}

// A pattern whose '$' would stop before a CR inside a line would find other lines
// joined than alone: this PCRE2 build must take LF alone as the line end.
bool LineFeedIsTheOnlyNewline() {
  static const bool only = [] {
    const QRegularExpression start(QStringLiteral("^b"), QRegularExpression::MultilineOption);
    const QRegularExpression end(QStringLiteral("a$"), QRegularExpression::MultilineOption);
    const QString text = QStringLiteral("a\rb");
    return !start.match(text).hasMatch() && !end.match(text).hasMatch();
  }();
  return only;
}

}  // namespace

namespace {

// A run of single characters, found in the bytes as a piece of text is, each place
// allowing the bytes whose characters the expression itself takes there.
bool RunSearch(const QString& expression, QRegularExpression::PatternOptions options,
               TByteSearch* search) {
  std::vector<QString> pieces;
  if (!CharacterRun(expression, &pieces)) return false;
  std::vector<TByteSet> sets;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    // A piece met before (as in x{8}) takes the bytes it took there.
    const auto before =
        std::find(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(k), pieces[k]);
    TByteSet set{0, 0, 0, 0};
    if (before != pieces.begin() + static_cast<std::ptrdiff_t>(k))
      set = sets[static_cast<std::size_t>(before - pieces.begin())];
    else if (!BytesTakenBy(pieces[k], options, &set))
      return false;
    sets.push_back(set);
  }
  *search = TByteSearch(std::move(sets));
  return true;
}

// Whether the byte engine takes, of single bytes, exactly those whose characters
// QRegularExpression takes, for each class and escape that ByteExpressionText keeps as it
// is: its character tables and line end are then those of the library under Qt.
bool ByteEngineAgrees() {
  static const bool agrees = [] {
    const char16_t* table = DeviceTextTable();
    for (int b = 0; b < 256; ++b)
      if ((b < 0x80) != (table[b] < 0x80) || (b < 0x80 && table[b] != b)) return false;
    static const char* const kProbes[] = {
        ".",           "\\w",         "\\W",          "\\d",         "\\D",         "\\s",
        "\\S",         "[a-z]",       "[A-Z]",        "[^a-z]",      "[[:alpha:]]", "[[:alnum:]]",
        "[[:punct:]]", "[[:print:]]", "[[:graph:]]",  "[[:cntrl:]]", "[[:space:]]", "[[:blank:]]",
        "[[:upper:]]", "[[:lower:]]", "[[:xdigit:]]", "[[:word:]]",  "[[:ascii:]]", "[^[:alpha:]]",
        "\\r",         "\\n",         "[\\W\\d]"};
    for (const bool matchCase : {false, true}) {
      const QRegularExpression::PatternOptions options =
          matchCase ? QRegularExpression::NoPatternOption
                    : QRegularExpression::CaseInsensitiveOption;
      for (const char* probe : kProbes) {
        TByteSet taken{0, 0, 0, 0};
        if (!BytesTakenBy(QString::fromLatin1(probe), options, &taken)) return false;
        const auto bytes = TByteExpression::Make(std::string("\\A(?:") + probe + ")\\z", matchCase);
        if (!bytes) return false;
        for (int b = 0; b < 256; ++b) {
          const char byte = static_cast<char>(b);
          const bool qt = ((taken[static_cast<std::size_t>(b) >> 6] >> (b & 63)) & 1) != 0;
          if ((bytes->Matches(&byte, 1) == TByteExpression::TResult::Match) != qt) return false;
        }
      }
    }
    return true;
  }();
  return agrees;
}

}  // namespace

TRecordMatcher::TRecordMatcher(const TTextMatcher& matcher)
    : FMatcher(matcher), FRegex(matcher.Pattern().Regex) {
  const TTextPattern& pattern = matcher.Pattern();
  if (!FRegex) {
    FSearch = TByteSearch(pattern.Text, pattern.MatchCase);
    return;
  }
  const QRegularExpression::PatternOptions options =
      pattern.MatchCase ? QRegularExpression::NoPatternOption
                        : QRegularExpression::CaseInsensitiveOption;
  if (RunSearch(pattern.Text, options, &FSearch)) {
    FRegex = false;
    return;
  }
  // Alternatives that are each such a run: a line holds a match when it holds any of them.
  std::vector<QString> alternatives;
  if (Alternatives(pattern.Text, &alternatives)) {
    std::vector<TByteSearch> searches(alternatives.size());
    std::size_t made = 0;
    while (made < alternatives.size() && RunSearch(alternatives[made], options, &searches[made]))
      ++made;
    if (made == alternatives.size()) {
      FSearch = std::move(searches[0]);
      FOthers.assign(std::make_move_iterator(searches.begin() + 1),
                     std::make_move_iterator(searches.end()));
      FRegex = false;
      return;
    }
  }
  std::string byteText;
  if (ByteExpressionText(pattern.Text, !pattern.MatchCase, &byteText) && ByteEngineAgrees())
    FBytes = TByteExpressionCopy(std::move(byteText), pattern.MatchCase);
  const QString required = RequiredText(pattern.Text);
  if (!required.isEmpty()) {
    FSearch = TByteSearch(required, pattern.MatchCase, true);
    FPrefilter = true;
  }
  FJoined = LineFeedIsTheOnlyNewline() && JoinedSearchIsExact(pattern.Text);
  if (!FJoined) return;
  FMultiline = QRegularExpression(pattern.Text, options | QRegularExpression::MultilineOption);
  FMultiline.optimize();
  FJoined = FMultiline.isValid();
  // An empty match at a line's end sees only whether the line is empty and whether it
  // ends in a word character (\b, \B): one line of each kind tells.
  const QRegularExpression alone(pattern.Text, options);
  const QString ends[3] = {QString(), QStringLiteral("a"), QStringLiteral(" ")};
  for (int i = 0; i < 3; ++i)
    FEmptyAtEnd[i] = alone
                         .match(ends[i], ends[i].size(), QRegularExpression::NormalMatch,
                                QRegularExpression::AnchorAtOffsetMatchOption)
                         .hasMatch();
  // Without ^ and $ the lines need not be joined by '\n': a character of the private use
  // area the expression does not take keeps an expression like [^a-z] from matching
  // at every line's end (\b and \B see it as they see '\n', no word character).
  const QChar privateUse(0xE000);
  if (!HasLineAnchors(pattern.Text) && !FMultiline.match(QString(privateUse)).hasMatch())
    FSeparator = privateUse.unicode();
  // On the bytes, a control byte the expression does not take alone, for the same reason.
  if (FBytes && !HasLineAnchors(pattern.Text)) {
    for (char b = 1; b < 0x20; ++b) {
      if (b == '\n' || FBytes->Matches(&b, 1) != TByteExpression::TResult::NoMatch) continue;
      FByteSeparator = b;
      break;
    }
  }
}

namespace {

// Where the line column of a record lies: after the stamp when it has one, and no
// more than kMaxMatchedLine of it.
inline void LineColumn(const char* record, std::size_t content, std::size_t* start,
                       std::size_t* end) {
  *start = StampLengthOf(record, content);
  *end = std::min(content, *start + kMaxMatchedLine);
}

// The line columns of the records of [p, p + n) one after another in `out`, each followed
// by `separator`, put there by `copy`; `starts` gets where each begins. Returns how much
// was written.
template <typename TChar, typename TStart, typename TCopy>
std::size_t JoinLineColumns(const char* p, std::size_t n, TChar* out, TChar separator,
                            std::vector<TStart>& starts, TCopy&& copy) {
  starts.clear();
  std::size_t written = 0;
  for (std::size_t at = 0; at < n;) {
    const char* lf = FindLineFeed(p + at, n - at);
    const std::size_t end = lf != nullptr ? static_cast<std::size_t>(lf - p) : n;
    std::size_t lineStart = 0, lineEnd = 0;
    LineColumn(p + at, ContentLength(p + at, end - at, lf != nullptr), &lineStart, &lineEnd);
    starts.push_back(static_cast<TStart>(written));
    copy(p + at + lineStart, lineEnd - lineStart, out + written);
    written += lineEnd - lineStart;
    out[written++] = separator;
    at = end + 1;
  }
  return written;
}

}  // namespace

std::uint64_t TRecordMatcher::ScanRecords(const char* p, std::size_t n, TRecordBits& bits,
                                          std::uint64_t first) {
  if (!FRegex) return ScanText(p, n, bits, first);
  if (FPrefilter) return ScanPrefiltered(p, n, bits, first);
  if (FJoined) return ScanJoined(p, n, bits, first);
  return ScanLineByLine(p, n, bits, first);
}

bool TRecordMatcher::MatchRecord(const char* record, std::size_t n) {
  std::size_t start = 0, end = 0;
  LineColumn(record, n, &start, &end);
  if (!FRegex) {
    if (FSearch.Find(record, start, end) != kNone) return true;
    for (const TByteSearch& other : FOthers)
      if (other.Find(record, start, end) != kNone) return true;
    return false;
  }
  if (FPrefilter && FSearch.Find(record, start, end) == kNone) return false;
  return MatchLine(record + start, end - start);
}

bool TRecordMatcher::MatchLine(const char* line, std::size_t n) {
  if (FBytes) {
    const TByteExpression::TResult result = FBytes->Matches(line, n);
    if (result != TByteExpression::TResult::Failed)
      return result == TByteExpression::TResult::Match;
  }
  return MatchLineExactly(line, n);
}

bool TRecordMatcher::MatchLineExactly(const char* line, std::size_t n) {
  FText.resize(static_cast<qsizetype>(n));
  DecodeDeviceBytes(line, n, reinterpret_cast<char16_t*>(FText.data()));
  return FMatcher.Matches(FText);
}

// The piece of text is looked for in the bytes; a place found is taken to its record
// (the line feeds before it counted fast) and counts when it lies in the line column.
// `onHit` gets each such record once: its number in the stretch and its line column.
template <typename TOnHit>
std::uint64_t TRecordMatcher::ForEachHit(const TByteSearch& search, const char* p, std::size_t n,
                                         TOnHit&& onHit) {
  const std::size_t length = search.Length();
  std::uint64_t record = 0;  // line feeds before `at`
  std::size_t recordStart = 0;
  std::size_t at = 0;
  while (at < n) {
    const std::size_t hit = search.Find(p, at, n);
    if (hit == kNone) break;
    if (const char* lf = FindLastLineFeed(p + at, hit - at)) {
      record += CountLineFeeds(p + at, static_cast<std::size_t>(lf - (p + at))) + 1;
      recordStart = static_cast<std::size_t>(lf - p) + 1;
    }
    const char* lf = FindLineFeed(p + hit, n - hit);
    const std::size_t end = lf != nullptr ? static_cast<std::size_t>(lf - p) : n;
    const std::size_t content = ContentLength(p + recordStart, end - recordStart, lf != nullptr);
    std::size_t lineStart = 0, lineEnd = 0;
    LineColumn(p + recordStart, content, &lineStart, &lineEnd);
    if (hit < recordStart + lineStart) {
      // In the stamp: look on from the line.
      at = recordStart + lineStart;
      continue;
    }
    if (hit + length <= recordStart + lineEnd)
      onHit(record, recordStart + lineStart, recordStart + lineEnd);
    if (lf == nullptr) {
      at = n;
      break;
    }
    ++record;
    at = recordStart = end + 1;
  }
  record += CountLineFeeds(p + at, n - at);
  return record + (n > 0 && p[n - 1] != '\n' ? 1 : 0);
}

std::uint64_t TRecordMatcher::ScanText(const char* p, std::size_t n, TRecordBits& bits,
                                       std::uint64_t first) {
  const auto mark = [&](std::uint64_t record, std::size_t, std::size_t) {
    bits.Set(first + record);
  };
  // Each text of an alternation in a pass of its own; a record any of them holds counts.
  const std::uint64_t records = ForEachHit(FSearch, p, n, mark);
  for (const TByteSearch& other : FOthers) ForEachHit(other, p, n, mark);
  return records;
}

// An expression with a piece of text every match holds is run only on the lines that
// hold it, when they are few; when many do, over the whole stretch at once.
std::uint64_t TRecordMatcher::ScanPrefiltered(const char* p, std::size_t n, TRecordBits& bits,
                                              std::uint64_t first) {
  FCandidates.clear();
  const std::uint64_t records =
      ForEachHit(FSearch, p, n, [&](std::uint64_t record, std::size_t start, std::size_t end) {
        FCandidates.push_back({record, start, end});
      });
  if (FJoined && FCandidates.size() * kDenseCandidates > records)
    return ScanJoined(p, n, bits, first);
  for (const TCandidate& candidate : FCandidates)
    if (MatchLine(p + candidate.Start, candidate.End - candidate.Start))
      bits.Set(first + candidate.Record);
  return records;
}

// The lines of the stretch, decoded and joined by '\n', are searched once; a match
// marks the line it begins in, and the search goes on from the next line.
std::uint64_t TRecordMatcher::ScanJoined(const char* p, std::size_t n, TRecordBits& bits,
                                         std::uint64_t first) {
  if (FBytes) return ScanJoinedBytes(p, n, bits, first);
  FText.resize(static_cast<qsizetype>(n + 1));
  const std::size_t written =
      JoinLineColumns(p, n, reinterpret_cast<char16_t*>(FText.data()), FSeparator, FStarts,
                      [](const char* from, std::size_t length, char16_t* to) {
                        DecodeDeviceBytes(from, length, to);
                      });
  const std::uint64_t records = FStarts.size();
  FStarts.push_back(static_cast<int>(written));
  FText.resize(static_cast<qsizetype>(written));

  // The decoded text is valid UTF-16 by construction: PCRE2 need not check it at every call.
  const auto options =
      DeviceTextIsWholeCharacters()
          ? QRegularExpression::MatchOptions(QRegularExpression::DontCheckSubjectStringMatchOption)
          : QRegularExpression::MatchOptions(QRegularExpression::NoMatchOption);
  const int total = static_cast<int>(written);
  std::size_t line = 0;
  for (int from = 0; from < total;) {
    const QRegularExpressionMatch match =
        FMultiline.match(FText, from, QRegularExpression::NormalMatch, options);
    if (!match.hasMatch()) break;
    const auto start = static_cast<int>(match.capturedStart());
    if (start >= total) break;
    while (FStarts[line + 1] <= start) ++line;
    const int lineEnd = FStarts[line + 1] - 1;
    bool found = match.capturedEnd() <= lineEnd;
    if (!found && start == lineEnd) {
      // Begun on the separator: nothing began earlier in the line, so alone it could only end
      // in an empty match at its end.
      const int length = lineEnd - FStarts[line];
      const char16_t last = length == 0 ? 0 : FText.at(FStarts[line] + length - 1).unicode();
      found = FEmptyAtEnd[length == 0 ? 0 : IsWordCharacter(last) ? 1 : 2];
    } else if (!found) {
      const QString alone =
          QString::fromRawData(FText.constData() + FStarts[line], lineEnd - FStarts[line]);
      found = FMatcher.Matches(alone);
    }
    if (found) bits.Set(first + line);
    from = FStarts[line + 1];
  }
  return records;
}

std::uint64_t TRecordMatcher::ScanLineByLine(const char* p, std::size_t n, TRecordBits& bits,
                                             std::uint64_t first) {
  std::uint64_t record = 0;
  for (std::size_t at = 0; at < n; ++record) {
    const char* lf = FindLineFeed(p + at, n - at);
    const std::size_t end = lf != nullptr ? static_cast<std::size_t>(lf - p) : n;
    if (MatchRecord(p + at, ContentLength(p + at, end - at, lf != nullptr)))
      bits.Set(first + record);
    at = end + 1;
  }
  return record;
}

}  // namespace reading

namespace reading {

// As ScanJoined, on the bytes: the line columns copied together, each followed by the
// separator byte.
std::uint64_t TRecordMatcher::ScanJoinedBytes(const char* p, std::size_t n, TRecordBits& bits,
                                              std::uint64_t first) {
  FJoinedBytes.resize(n + 1);
  char* out = FJoinedBytes.data();
  const std::size_t written = JoinLineColumns(
      p, n, out, FByteSeparator, FByteStarts,
      [](const char* from, std::size_t length, char* to) { std::memcpy(to, from, length); });
  const std::uint64_t records = FByteStarts.size();
  FByteStarts.push_back(written);

  const char16_t* table = DeviceTextTable();
  std::size_t line = 0;
  for (std::size_t from = 0; from < written;) {
    std::size_t start = 0, end = 0;
    const TByteExpression::TResult result = FBytes->Find(out, written, from, &start, &end);
    if (result == TByteExpression::TResult::NoMatch) break;
    if (result == TByteExpression::TResult::Failed) {
      // The engine gave up over the joined lines: the rest one by one.
      for (; line < records; ++line) {
        const std::size_t lineBegin = FByteStarts[line];
        if (lineBegin >= from && MatchLine(out + lineBegin, FByteStarts[line + 1] - 1 - lineBegin))
          bits.Set(first + line);
      }
      break;
    }
    if (start >= written) break;
    while (FByteStarts[line + 1] <= start) ++line;
    const std::size_t lineBegin = FByteStarts[line];
    const std::size_t lineEnd = FByteStarts[line + 1] - 1;
    bool found = end <= lineEnd;
    if (!found && start == lineEnd) {
      // Begun on the separator: alone it could only end in an empty match at its end.
      const std::size_t length = lineEnd - lineBegin;
      const char16_t last =
          length == 0 ? 0 : table[static_cast<unsigned char>(out[lineBegin + length - 1])];
      found = FEmptyAtEnd[length == 0 ? 0 : IsWordCharacter(last) ? 1 : 2];
    } else if (!found) {
      found = MatchLine(out + lineBegin, lineEnd - lineBegin);
    }
    if (found) bits.Set(first + line);
    from = FByteStarts[line + 1];
  }
  return records;
}

}  // namespace reading
