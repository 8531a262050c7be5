#include "reading/ByteSearch.h"

#include <QRegularExpression>
#include <algorithm>
#include <cstring>

#include "capture/DeviceText.h"

#include "reading/Sse2.h"

namespace reading {

namespace {

struct TTable {
  char16_t Chars[256];
  bool AsciiSame = true;  // bytes below 0x80 stand for themselves
  bool NoSurrogates = true;
  TTable() {
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      const QString one = DecodeDeviceText(&byte, 1);
      // A byte that decodes to nothing keeps its own value, so each entry is set and decoded text
      // has as many units as there were bytes.
      Chars[b] = one.isEmpty() ? char16_t(b) : one.at(0).unicode();
      if (b < 0x80 && Chars[b] != b) AsciiSame = false;
      if (QChar::isSurrogate(Chars[b])) NoSurrogates = false;
    }
  }
};

// Built on the first call; should several threads make it together, the language lets one build
// the table while the others wait.
const TTable& Table() {
  static const TTable table;
  return table;
}

// How often a byte turns up in capture records, roughly: the places of a pattern
// with the rarest bytes are checked first.
int Commonness(unsigned char b) {
  if (b == ' ' || (b >= '0' && b <= '9')) return 100;
  if (b == '-' || b == ':' || b == '\r') return 80;
  // strchr also finds the terminating zero, so without the second test byte 0 would score as a
  // common letter.
  if (std::strchr("etaoinsr", b) != nullptr && b != 0) return 60;
  if (b >= 'a' && b <= 'z') return 40;
  if (b >= 'A' && b <= 'Z') return 30;
  if (b < 0x80) return 20;
  return 10;
}

}  // namespace

bool DeviceTextIsWholeCharacters() {
  return Table().NoSurrogates;
}

const char16_t* DeviceTextTable() {
  return Table().Chars;
}

// The caller provides room for n units in out; the input needs no alignment.
void DecodeDeviceBytes(const char* in, std::size_t n, char16_t* out) {
  const TTable& table = Table();
  std::size_t i = 0;
#if ZEPHYRION_SSE2
  if (table.AsciiSame) {
    const __m128i zero = _mm_setzero_si128();
    for (; n - i >= 16; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      // One byte with its top bit set sends the whole block through the table, as widening is
      // right for ASCII alone.
      if (_mm_movemask_epi8(bytes) != 0) {
        for (std::size_t k = 0; k < 16; ++k)
          out[i + k] = table.Chars[static_cast<unsigned char>(in[i + k])];
        continue;
      }
      // Interleaving with zeros gives little-endian 16-bit units: 0x41 becomes 0x0041. The low
      // eight bytes go first, then the high eight.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
    }
  }
#endif
  for (; i < n; ++i) out[i] = table.Chars[static_cast<unsigned char>(in[i])];
}

bool BytesTakenBy(const QString& piece, QRegularExpression::PatternOptions options, TByteSet* set) {
  const QRegularExpression alone(QStringLiteral("\\A(?:") + piece + QStringLiteral(")\\z"),
                                 options);
  if (!alone.isValid()) return false;
  const TTable& table = Table();
  TByteSet taken{0, 0, 0, 0};
  auto take = [&](qsizetype b) {
    taken[static_cast<std::size_t>(b) >> 6] |= std::uint64_t{1} << (b & 63);
  };
  // The characters of all bytes, in byte order, searched once for runs of characters it
  // takes: a match per run instead of one per byte. A piece that takes one character looks
  // at nothing around it, so each character counts as it would alone; a piece that can
  // match empty (an assertion, which alone takes no character) is asked byte by byte.
  // Pairs of surrogates would join into one character there, hence only without them.
  bool runs = table.NoSurrogates;
  if (runs) {
    const QRegularExpression run(QStringLiteral("(?:") + piece + QStringLiteral(")+"), options);
    const QString all = QString::fromRawData(reinterpret_cast<const QChar*>(table.Chars), 256);
    runs = run.isValid();
    QRegularExpressionMatchIterator it = run.globalMatch(all);
    while (runs && it.hasNext()) {
      const QRegularExpressionMatch match = it.next();
      runs = match.capturedLength() > 0;
      for (qsizetype b = match.capturedStart(); runs && b < match.capturedEnd(); ++b) take(b);
    }
  }
  if (!runs) {
    taken = {0, 0, 0, 0};
    QString one(1, QChar());
    for (int b = 0; b < 256; ++b) {
      one[0] = QChar(table.Chars[b]);
      if (alone.match(one).hasMatch()) take(b);
    }
  }
  *set = taken;
  return true;
}

TByteSearch::TByteSearch(const QString& text, bool matchCase, bool asExpression)
    : FLength(static_cast<std::size_t>(text.size())), FSets(FLength) {
  const char16_t* chars = DeviceTextTable();
  for (std::size_t j = 0; j < FLength; ++j) {
    const QChar c = text.at(static_cast<qsizetype>(j));
    TByteSet& set = FSets[j];
    set = {0, 0, 0, 0};
    // A character met before has the bytes it had there.
    if (const qsizetype before = QStringView(text).left(static_cast<qsizetype>(j)).indexOf(c);
        before >= 0) {
      set = FSets[static_cast<std::size_t>(before)];
      continue;
    }
    // The characters an expression takes for c, case folded as it folds them.
    if (asExpression) {
      BytesTakenBy(QRegularExpression::escape(QString(c)),
                   matchCase ? QRegularExpression::NoPatternOption
                             : QRegularExpression::CaseInsensitiveOption,
                   &set);
      continue;
    }
    for (int b = 0; b < 256; ++b) {
      const QChar t(chars[b]);
      // As QString::contains compares: unit by unit, folded when case does not count.
      const bool equal =
          matchCase ? t == c
                    : QStringView(&t, 1).compare(QStringView(&c, 1), Qt::CaseInsensitive) == 0;
      if (equal) set[static_cast<std::size_t>(b) >> 6] |= std::uint64_t{1} << (b & 63);
    }
  }
  Prepare();
}

// FLength is declared ahead of FSets, so the size is read before the vector is moved from.
TByteSearch::TByteSearch(std::vector<TByteSet> sets)
    : FLength(sets.size()), FSets(std::move(sets)) {
  Prepare();
}

void TByteSearch::Prepare() {
  for (const TByteSet& set : FSets)
    if ((set[0] | set[1] | set[2] | set[3]) == 0) FImpossible = true;
  if (FImpossible || FLength == 0) return;

  bool exact = true;
  std::vector<int> members(FLength, 0), score(FLength, 0);
  std::vector<TProbe> probes(FLength);
  for (std::size_t j = 0; j < FLength; ++j) {
    // The set's runs of bytes, and its complement's.
    std::vector<std::pair<unsigned char, unsigned char>> runs, gaps;
    // Each turn takes the longest stretch of bytes that are all in or all out. A set of the digits
    // gives one run, 0x30 to 0x39, and two gaps around it.
    for (int b = 0; b < 256;) {
      const bool in = Allowed(j, static_cast<unsigned char>(b));
      int end = b;
      while (end + 1 < 256 && Allowed(j, static_cast<unsigned char>(end + 1)) == in) ++end;
      (in ? runs : gaps)
          .emplace_back(static_cast<unsigned char>(b), static_cast<unsigned char>(end));
      if (in)
        for (int k = b; k <= end; ++k) {
          ++members[j];
          score[j] += Commonness(static_cast<unsigned char>(k));
        }
      b = end + 1;
    }
    if (members[j] != 1) exact = false;
    probes[j].Place = j;
    // Runs and gaps alternate, so their counts differ by at most one: the gaps serve only for five
    // runs with four gaps. A more scattered set leaves Ranges empty, and the place cannot be a
    // probe.
    if (runs.size() <= 4) {
      probes[j].Ranges = runs;
    } else if (gaps.size() <= 4) {
      probes[j].Ranges = gaps;
      probes[j].Negated = true;
    }
  }
  if (exact)
    for (std::size_t j = 0; j < FLength; ++j)
      for (int b = 0; b < 256; ++b)
        if (Allowed(j, static_cast<unsigned char>(b))) FExact += static_cast<char>(b);

  // The lowest score wins, and the earlier place on a tie. Folded 'a' scores 60 + 30 = 90 and so
  // beats a digit at 100.
  auto rarest = [&](std::size_t except) {
    std::size_t best = kNone;
    for (std::size_t j = 0; j < FLength; ++j)
      if (j != except && !probes[j].Ranges.empty() && (best == kNone || score[j] < score[best]))
        best = j;
    return best;
  };
  const std::size_t first = rarest(kNone);
  if (first == kNone) return;
  std::size_t second = FLength > 1 ? rarest(first) : first;
  // With no second place to use, the same probe serves twice, and combining the two masks changes
  // nothing.
  if (second == kNone) second = first;
  FFirst = probes[first];
  FSecond = probes[second];
  FProbed = true;
}

// The caller makes sure that FLength bytes can be read from here.
bool TByteSearch::Verify(const char* at) const {
  if (!FExact.empty()) return std::memcmp(at, FExact.data(), FLength) == 0;
  for (std::size_t j = 0; j < FLength; ++j)
    if (!Allowed(j, static_cast<unsigned char>(at[j]))) return false;
  return true;
}

#if ZEPHYRION_SSE2
namespace {

// The bytes of a probe among sixteen, as 0xFF.
struct TProbeMask {
  __m128i Low[4], Width[4];
  int Count = 0;
  bool Negated = false;
  explicit TProbeMask(const std::vector<std::pair<unsigned char, unsigned char>>& ranges,
                      bool negated)
      : Count(static_cast<int>(ranges.size())), Negated(negated) {
    for (int k = 0; k < Count; ++k) {
      Low[k] = _mm_set1_epi8(static_cast<char>(ranges[static_cast<std::size_t>(k)].first));
      Width[k] = _mm_set1_epi8(static_cast<char>(ranges[static_cast<std::size_t>(k)].second -
                                                 ranges[static_cast<std::size_t>(k)].first));
    }
  }
  __m128i operator()(__m128i bytes) const {
    __m128i in = _mm_setzero_si128();
    // For '0' to '9' the low is 0x30 and the width 9: '5' gives 5 and is in, while '/' wraps to
    // 0xFF and is out.
    for (int k = 0; k < Count; ++k) {
      // In the range when byte - low, without wrapping, is at most its width.
      const __m128i offset = _mm_sub_epi8(bytes, Low[k]);
      in = _mm_or_si128(in, _mm_cmpeq_epi8(_mm_min_epu8(offset, Width[k]), offset));
    }
    return Negated ? _mm_xor_si128(in, _mm_set1_epi8(-1)) : in;
  }
};

}  // namespace
#endif

std::size_t TByteSearch::Find(const char* p, std::size_t from, std::size_t to) const {
  // Testing to < FLength first keeps the unsigned subtraction from wrapping.
  if (FImpossible || FLength == 0 || to < FLength || from > to - FLength) return kNone;
  const std::size_t last = to - FLength;
  std::size_t i = from;
#if ZEPHYRION_SSE2
  if (FProbed) {
    // Counts the bytes from i to the end of the farther load, so no load passes `to`: places 0 and
    // 5 need 21 bytes.
    const std::size_t reach = std::max(FFirst.Place, FSecond.Place) + 16;
    const TProbeMask first(FFirst.Ranges, FFirst.Negated);
    const TProbeMask second(FSecond.Ranges, FSecond.Negated);
    for (; i <= last && i + reach <= to; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + FFirst.Place));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + FSecond.Place));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(first(a), second(b))));
      while (mask != 0) {
        const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
        // Candidates come in rising order, so once one lies past the last start no later one can
        // fit.
        if (at > last) return kNone;
        if (Verify(p + at)) return at;
        // Clears the lowest set bit, moving on to the next candidate.
        mask &= mask - 1;
      }
    }
  }
#endif
  // Takes the starts too near the end for a full load, or all of them when there are no probes;
  // Place is then 0.
  const std::size_t place = FFirst.Place;
  for (; i <= last; ++i)
    if (Allowed(place, static_cast<unsigned char>(p[i + place])) && Verify(p + i)) return i;
  return kNone;
}

}  // namespace reading
