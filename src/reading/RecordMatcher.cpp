#include "reading/RecordMatcher.h"

#include <algorithm>
#include <cstring>

#include "capture/DeviceText.h"
#include "reading/RecordScan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define ZEPHYRION_SSE2 1
#else
#define ZEPHYRION_SSE2 0
#endif

namespace reading {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// More than one line in this many holding an expression's text: it runs over them all.
constexpr std::size_t kDenseCandidates = 8;

struct TTable {
  char16_t Chars[256];
  bool AsciiSame = true;  // bytes below 0x80 stand for themselves
  bool NoSurrogates = true;
  TTable() {
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      const QString one = DecodeDeviceText(&byte, 1);
      Chars[b] = one.isEmpty() ? char16_t(b) : one.at(0).unicode();
      if (b < 0x80 && Chars[b] != b) AsciiSame = false;
      if (QChar::isSurrogate(Chars[b])) NoSurrogates = false;
    }
  }
};

const TTable& Table() {
  static const TTable table;
  return table;
}

// How often a byte turns up in capture records, roughly: the places of a pattern
// with the rarest bytes are checked first.
int Commonness(unsigned char b) {
  if (b == ' ' || (b >= '0' && b <= '9')) return 100;
  if (b == '-' || b == ':' || b == '\r') return 80;
  if (std::strchr("etaoinsr", b) != nullptr && b != 0) return 60;
  if (b >= 'a' && b <= 'z') return 40;
  if (b >= 'A' && b <= 'Z') return 30;
  if (b < 0x80) return 20;
  return 10;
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

const char16_t* DeviceTextTable() {
  return Table().Chars;
}

void DecodeDeviceBytes(const char* in, std::size_t n, char16_t* out) {
  const TTable& table = Table();
  std::size_t i = 0;
#if ZEPHYRION_SSE2
  if (table.AsciiSame) {
    const __m128i zero = _mm_setzero_si128();
    for (; n - i >= 16; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      if (_mm_movemask_epi8(bytes) != 0) {
        for (std::size_t k = 0; k < 16; ++k)
          out[i + k] = table.Chars[static_cast<unsigned char>(in[i + k])];
        continue;
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
    }
  }
#endif
  for (; i < n; ++i) out[i] = table.Chars[static_cast<unsigned char>(in[i])];
}

TByteSearch::TByteSearch(const QString& text, bool matchCase, bool asExpression)
    : FLength(static_cast<std::size_t>(text.size())), FSets(FLength) {
  const char16_t* chars = DeviceTextTable();
  for (std::size_t j = 0; j < FLength; ++j) {
    const QChar c = text.at(static_cast<qsizetype>(j));
    auto& set = FSets[j];
    set = {0, 0, 0, 0};
    int members = 0;
    // The characters an expression takes for c, case folded as it folds them.
    QRegularExpression same;
    if (asExpression)
      same = QRegularExpression(
          QStringLiteral("^") + QRegularExpression::escape(QString(c)) + QStringLiteral("$"),
          matchCase ? QRegularExpression::NoPatternOption
                    : QRegularExpression::CaseInsensitiveOption);
    for (int b = 0; b < 256; ++b) {
      const QChar t(chars[b]);
      // As QString::contains compares: unit by unit, folded when case does not count.
      const bool equal =
          asExpression ? same.match(QString(t)).hasMatch()
          : matchCase  ? t == c
                       : QStringView(&t, 1).compare(QStringView(&c, 1), Qt::CaseInsensitive) == 0;
      if (!equal) continue;
      set[static_cast<std::size_t>(b) >> 6] |= std::uint64_t{1} << (b & 63);
      ++members;
    }
    if (members == 0) FImpossible = true;
  }
  if (FImpossible || FLength == 0) return;

  bool exact = true;
  std::vector<std::vector<unsigned char>> members(FLength);
  std::vector<int> score(FLength, 0);
  for (std::size_t j = 0; j < FLength; ++j) {
    for (int b = 0; b < 256; ++b)
      if (Allowed(j, static_cast<unsigned char>(b))) {
        members[j].push_back(static_cast<unsigned char>(b));
        score[j] += Commonness(static_cast<unsigned char>(b));
      }
    if (members[j].size() != 1) exact = false;
  }
  if (exact)
    for (std::size_t j = 0; j < FLength; ++j) FExact += static_cast<char>(members[j][0]);

  auto rarest = [&](std::size_t except) {
    std::size_t best = kNone;
    for (std::size_t j = 0; j < FLength; ++j)
      if (j != except && members[j].size() <= 4 && (best == kNone || score[j] < score[best]))
        best = j;
    return best;
  };
  const std::size_t first = rarest(kNone);
  if (first == kNone) return;
  std::size_t second = FLength > 1 ? rarest(first) : first;
  if (second == kNone) second = first;
  FFirst = first;
  FSecond = second;
  FFirstBytes = members[first];
  FSecondBytes = members[second];
}

bool TByteSearch::Verify(const char* at) const {
  if (!FExact.empty()) return std::memcmp(at, FExact.data(), FLength) == 0;
  for (std::size_t j = 0; j < FLength; ++j)
    if (!Allowed(j, static_cast<unsigned char>(at[j]))) return false;
  return true;
}

std::size_t TByteSearch::Find(const char* p, std::size_t from, std::size_t to) const {
  if (FImpossible || FLength == 0 || to < FLength || from > to - FLength) return kNone;
  const std::size_t last = to - FLength;
  std::size_t i = from;
#if ZEPHYRION_SSE2
  if (!FFirstBytes.empty()) {
    const std::size_t reach = std::max(FFirst, FSecond) + 16;
    __m128i first[4], second[4];
    for (std::size_t k = 0; k < FFirstBytes.size(); ++k)
      first[k] = _mm_set1_epi8(static_cast<char>(FFirstBytes[k]));
    for (std::size_t k = 0; k < FSecondBytes.size(); ++k)
      second[k] = _mm_set1_epi8(static_cast<char>(FSecondBytes[k]));
    for (; i <= last && i + reach <= to; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + FFirst));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + FSecond));
      __m128i hitA = _mm_cmpeq_epi8(a, first[0]);
      for (std::size_t k = 1; k < FFirstBytes.size(); ++k)
        hitA = _mm_or_si128(hitA, _mm_cmpeq_epi8(a, first[k]));
      __m128i hitB = _mm_cmpeq_epi8(b, second[0]);
      for (std::size_t k = 1; k < FSecondBytes.size(); ++k)
        hitB = _mm_or_si128(hitB, _mm_cmpeq_epi8(b, second[k]));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(hitA, hitB)));
      while (mask != 0) {
        const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
        if (at > last) return kNone;
        if (Verify(p + at)) return at;
        mask &= mask - 1;
      }
    }
  }
#endif
  for (; i <= last; ++i)
    if (Allowed(FFirst, static_cast<unsigned char>(p[i + FFirst])) && Verify(p + i)) return i;
  return kNone;
}

// An expression run once over many lines joined by '\n', with ^ and $ at every line's
// ends, finds a line the way it runs over the line alone, when nothing in it looks
// past the line's ends or depends on where the search began: no look-around, no
// \A \z \Z \G \K, no option or verb that changes what a line end is, and no atomic
// group or possessive repeat that could swallow the '\n' and then fail. (A match that
// runs across a '\n' is checked again on its first line alone, and the search goes
// on from the next line, so nothing else can cross.) Seen conservatively: anything
// like those sends the expression line by line, which is slower but exact.
bool TRecordMatcher::JoinedSearchIsExact(const QString& e) {
  const qsizetype n = e.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = e.at(i);
    const QChar next = i + 1 < n ? e.at(i + 1) : QChar();
    if (c == u'\\' && QStringView(u"AzZGK").contains(next)) return false;
    if (c == u'(' && next == u'*') return false;
    if ((c == u'*' || c == u'+' || c == u'?' || c == u'}') && next == u'+') return false;
    if (c == u'(' && next == u'?') {
      const QChar kind = i + 2 < n ? e.at(i + 2) : QChar();
      const QChar after = i + 3 < n ? e.at(i + 3) : QChar();
      const bool named = (kind == u'<' && after != u'=' && after != u'!') || kind == u'\'' ||
                         (kind == u'P' && after == u'<');
      if (!(kind == u':' || kind == u'|' || kind == u'#' || named)) return false;
    }
  }
  return true;
}

TRecordMatcher::TRecordMatcher(const TTextMatcher& matcher)
    : FMatcher(matcher), FRegex(matcher.Pattern().Regex) {
  const TTextPattern& pattern = matcher.Pattern();
  if (!FRegex) {
    FSearch = TByteSearch(pattern.Text, pattern.MatchCase);
    return;
  }
  const QString required = RequiredText(pattern.Text);
  if (!required.isEmpty()) {
    FSearch = TByteSearch(required, pattern.MatchCase, true);
    FPrefilter = true;
  }
  FJoined = LineFeedIsTheOnlyNewline() && JoinedSearchIsExact(pattern.Text);
  if (!FJoined) return;
  QRegularExpression::PatternOptions options = QRegularExpression::MultilineOption;
  if (!pattern.MatchCase) options |= QRegularExpression::CaseInsensitiveOption;
  FMultiline = QRegularExpression(pattern.Text, options);
  FMultiline.optimize();
  FJoined = FMultiline.isValid();
}

namespace {

// Where the line column of a record lies: after the stamp when it has one, and no
// more than kMaxMatchedLine of it.
inline void LineColumn(const char* record, std::size_t content, std::size_t* start,
                       std::size_t* end) {
  *start = RecordHasStamp(record, content) ? kStampLength : 0;
  *end = std::min(content, *start + kMaxMatchedLine);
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
  if (!FRegex) return FSearch.Find(record, start, end) != kNone;
  if (FPrefilter && FSearch.Find(record, start, end) == kNone) return false;
  return MatchLine(record + start, end - start);
}

bool TRecordMatcher::MatchLine(const char* line, std::size_t n) {
  FText.resize(static_cast<qsizetype>(n));
  DecodeDeviceBytes(line, n, reinterpret_cast<char16_t*>(FText.data()));
  return FMatcher.Matches(FText);
}

// The piece of text is looked for in the bytes; a place found is taken to its record
// (the line feeds before it counted fast) and counts when it lies in the line column.
// `onHit` gets each such record once: its number in the stretch and its line column.
template <typename TOnHit>
std::uint64_t TRecordMatcher::ForEachHit(const char* p, std::size_t n, TOnHit&& onHit) {
  const std::size_t length = FSearch.Length();
  std::uint64_t record = 0;  // line feeds before `at`
  std::size_t recordStart = 0;
  std::size_t at = 0;
  while (at < n) {
    const std::size_t hit = FSearch.Find(p, at, n);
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
  return ForEachHit(
      p, n, [&](std::uint64_t record, std::size_t, std::size_t) { bits.Set(first + record); });
}

// An expression with a piece of text every match holds is run only on the lines that
// hold it, when they are few; when many do, over the whole stretch at once.
std::uint64_t TRecordMatcher::ScanPrefiltered(const char* p, std::size_t n, TRecordBits& bits,
                                              std::uint64_t first) {
  FCandidates.clear();
  const std::uint64_t records =
      ForEachHit(p, n, [&](std::uint64_t record, std::size_t start, std::size_t end) {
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
  FText.resize(static_cast<qsizetype>(n + 1));
  char16_t* out = reinterpret_cast<char16_t*>(FText.data());
  FStarts.clear();
  std::size_t written = 0;
  for (std::size_t at = 0; at < n;) {
    const char* lf = FindLineFeed(p + at, n - at);
    const std::size_t end = lf != nullptr ? static_cast<std::size_t>(lf - p) : n;
    std::size_t lineStart = 0, lineEnd = 0;
    LineColumn(p + at, ContentLength(p + at, end - at, lf != nullptr), &lineStart, &lineEnd);
    FStarts.push_back(static_cast<int>(written));
    DecodeDeviceBytes(p + at + lineStart, lineEnd - lineStart, out + written);
    written += lineEnd - lineStart;
    out[written++] = u'\n';
    at = end + 1;
  }
  const std::uint64_t records = FStarts.size();
  FStarts.push_back(static_cast<int>(written));
  FText.resize(static_cast<qsizetype>(written));

  // The decoded text is valid UTF-16 by construction: PCRE2 need not check it at every call.
  const auto options =
      Table().NoSurrogates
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
    if (!found) {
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

namespace {

bool IsQuantifier(const QString& e, qsizetype i, qsizetype* after) {
  const qsizetype n = e.size();
  if (i >= n) return false;
  qsizetype j = i;
  if (e[j] == u'?' || e[j] == u'*' || e[j] == u'+') {
    ++j;
  } else if (e[j] == u'{') {
    ++j;
    while (j < n && (e[j].isDigit() || e[j] == u',')) ++j;
    if (j >= n || e[j] != u'}' || j == i + 1) return false;
    ++j;
  } else {
    return false;
  }
  if (j < n && (e[j] == u'?' || e[j] == u'+')) ++j;  // lazy or possessive
  *after = j;
  return true;
}

// Past a group or a class that begins at i; n when it does not end.
qsizetype SkipBracket(const QString& e, qsizetype i) {
  const qsizetype n = e.size();
  if (e[i] == u'[') {
    qsizetype j = i + 1;
    if (j < n && e[j] == u'^') ++j;
    if (j < n && e[j] == u']') ++j;  // a ']' first is itself
    for (; j < n; ++j) {
      if (e[j] == u'\\') {
        ++j;
      } else if (e[j] == u'[' && j + 1 < n && e[j + 1] == u':') {
        const qsizetype end = e.indexOf(QStringLiteral(":]"), j + 2);
        if (end < 0) return n;
        j = end + 1;
      } else if (e[j] == u']') {
        return j + 1;
      }
    }
    return n;
  }
  int depth = 0;
  for (qsizetype j = i; j < n; ++j) {
    if (e[j] == u'\\') {
      ++j;
    } else if (e[j] == u'[') {
      j = SkipBracket(e, j) - 1;
    } else if (e[j] == u'(') {
      ++depth;
    } else if (e[j] == u')' && --depth == 0) {
      return j + 1;
    }
  }
  return n;
}

bool IsHexDigit(QChar c) {
  return c.isDigit() || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

}  // namespace

// Only a plain sequence is read: no alternation, no inline options or verbs, groups
// and classes passed over, a character with a repeat after it dropped. What is left
// between them must be in every match.
QString TRecordMatcher::RequiredText(const QString& e) {
  if (e.contains(u'|') || e.contains(QStringLiteral("(?")) || e.contains(QStringLiteral("(*")) ||
      e.contains(QStringLiteral("\\Q")))
    return {};
  QString best, run;
  auto endRun = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  const qsizetype n = e.size();
  for (qsizetype i = 0; i < n;) {
    const QChar c = e[i];
    bool literal = false;
    QChar character;
    if (c == u'\\') {
      if (i + 1 >= n) return {};
      const QChar x = e[i + 1];
      i += 2;
      if (x.unicode() < 128 && !x.isLetterOrNumber()) {
        literal = true;
        character = x;
      } else {
        // \d, \x41, \x{41}, \p{L}, \1 and the like: passed over with what they take.
        if (i < n && e[i] == u'{') i = std::max(i + 1, e.indexOf(u'}', i) + 1);
        while (i < n && IsHexDigit(e[i])) ++i;
        if (i == 0) return {};
      }
    } else if (c == u'[' || c == u'(') {
      i = SkipBracket(e, i);
    } else if (c == u')') {
      return {};
    } else if (c == u'.' || c == u'^' || c == u'$' || c == u'{' || c == u'?' || c == u'*' ||
               c == u'+') {
      ++i;
    } else {
      literal = true;
      character = c;
      ++i;
    }
    qsizetype after = i;
    if (IsQuantifier(e, i, &after)) {
      endRun();
      i = after;
      continue;
    }
    if (literal && !character.isSurrogate())
      run += character;
    else
      endRun();
  }
  endRun();
  return best.left(32);
}

}  // namespace reading
