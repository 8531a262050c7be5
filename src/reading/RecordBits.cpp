/*
 * Works on packed 64-bit words, so counts, searches and intersections take a whole word at a time.
 * Resize keeps the bits of the last word past the size at zero, and growing, Place and the counts
 * rely on it. Rank and RankFrom sum the words into FRanks; CountBefore and Select jump by those
 * sums to a run of eight words and finish with popcounts. A change does not refresh the sums, so
 * one of the two must run before either question, while NextSet, PreviousSet and CountBoth read
 * the words alone.
 */
#include "reading/RecordBits.h"

#include <algorithm>
#include <bit>

namespace reading {

namespace {

constexpr std::uint64_t kWordsPerRank = 8;  // 512 bits

// A shift by 64 is undefined, so a full word is a case of its own; PreviousSet asks for it when i
// is the last bit of a word.
std::uint64_t LowBits(std::uint64_t n) {
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

}  // namespace

void TRecordBits::Resize(std::uint64_t n) {
  FWords.resize((n + 63) / 64, 0);
  // Shrinking to 70 bits leaves two words, the second cut to its low 6 bits; otherwise old bits
  // would come back when the set grows again.
  if (n < FSize && (n & 63) != 0) FWords[n >> 6] &= LowBits(n & 63);
  FSize = n;
}

void TRecordBits::ClearFrom(std::uint64_t at) {
  if (at >= FSize) return;
  const std::uint64_t n = FSize;
  // Shrinking wipes everything from `at` on, and growing back brings it in as zeros.
  Resize(at);
  Resize(n);
}

void TRecordBits::DropFront(std::uint64_t n) {
  // Only whole words go, so nothing has to be shifted: 130 drops 128 bits.
  n = std::min(n & ~std::uint64_t{63}, FSize);
  FWords.erase(FWords.begin(), FWords.begin() + static_cast<std::ptrdiff_t>(n >> 6));
  FSize -= n;
  FRanks.clear();
}

void TRecordBits::Place(std::uint64_t at, const TRecordBits& from) {
  if (at + from.FSize > FSize) Resize(at + from.FSize);
  ClearFrom(at);
  const std::uint64_t shift = at & 63;
  const std::uint64_t base = at >> 6;
  for (std::size_t w = 0; w < from.FWords.size(); ++w) {
    const std::uint64_t word = from.FWords[w];
    if (word == 0) continue;
    FWords[base + w] |= word << shift;
    // With `at` 100 the shift is 36, and bit 30 of a source word lands in bit 2 of the next word.
    // A shift of 0 spills nothing and would need an undefined shift by 64.
    if (shift != 0 && base + w + 1 < FWords.size()) FWords[base + w + 1] |= word >> (64 - shift);
  }
}

void TRecordBits::And(const TRecordBits& other) {
  for (std::size_t w = 0; w < FWords.size(); ++w)
    FWords[w] &= w < other.FWords.size() ? other.FWords[w] : 0;
  if (other.FSize < FSize) ClearFrom(other.FSize);
}

void TRecordBits::AssignAnd(std::uint64_t from, std::uint64_t n, const TRecordBits& a,
                            const TRecordBits* b) {
  // A `from` past the old size is lowered to it, so the bits gained in between are filled from the
  // sources too.
  from = std::min(from, std::min(n, FSize));
  Resize(n);
  const std::size_t first = static_cast<std::size_t>(from >> 6);
  // The first word keeps its bits below `from`.
  const std::uint64_t keep = (from & 63) != 0 ? LowBits(from & 63) : 0;
  for (std::size_t w = first; w < FWords.size(); ++w) {
    std::uint64_t word = w < a.FWords.size() ? a.FWords[w] : 0;
    if (b != nullptr) word &= w < b->FWords.size() ? b->FWords[w] : 0;
    FWords[w] = w == first ? (FWords[w] & keep) | (word & ~keep) : word;
  }
  // Bits of the sources past their own sizes do not count.
  if (a.FSize < n) ClearFrom(std::max(a.FSize, from));
  if (b != nullptr && b->FSize < n) ClearFrom(std::max(b->FSize, from));
  // Sources longer than n may have put bits past the size into the last word.
  if ((n & 63) != 0 && !FWords.empty()) FWords.back() &= LowBits(n & 63);
}

void TRecordBits::RankFrom(std::uint64_t from) {
  if (FRanks.empty()) {
    Rank();
    return;
  }
  // Every count kept is of the bits before its run of words; those up to `from` stand.
  const std::size_t firstRun =
      std::min<std::size_t>(static_cast<std::size_t>((from >> 6) / kWordsPerRank), FRanks.size() - 1);
  FRanks.resize(FWords.size() / kWordsPerRank + 1, 0);
  // For `from` 1300 this is run 2: its sum covers bits below 1024, and counting resumes at word
  // 16.
  std::uint64_t total = FRanks[firstRun];
  for (std::size_t w = firstRun * kWordsPerRank; w < FWords.size(); ++w) {
    if (w % kWordsPerRank == 0) FRanks[w / kWordsPerRank] = total;
    total += static_cast<std::uint64_t>(std::popcount(FWords[w]));
  }
  FRanks.back() = FWords.size() % kWordsPerRank == 0 ? total : FRanks.back();
}

void TRecordBits::Rank() {
  FRanks.assign(FWords.size() / kWordsPerRank + 1, 0);
  std::uint64_t total = 0;
  for (std::size_t w = 0; w < FWords.size(); ++w) {
    if (w % kWordsPerRank == 0) FRanks[w / kWordsPerRank] = total;
    total += static_cast<std::uint64_t>(std::popcount(FWords[w]));
  }
  // With 16 words there are three sums but only two runs to start, so the last one takes the
  // total; CountBefore(1024) reads it.
  FRanks.back() = FWords.size() % kWordsPerRank == 0 ? total : FRanks.back();
}

std::uint64_t TRecordBits::CountBefore(std::uint64_t i) const {
  if (i > FSize) i = FSize;
  const std::uint64_t word = i >> 6;
  // For i = 700: the sum of the first 512 bits, then words 8 and 9, then the low 60 bits of word
  // 10.
  std::uint64_t count = FRanks.empty() ? 0 : FRanks[word / kWordsPerRank];
  for (std::uint64_t w = word / kWordsPerRank * kWordsPerRank; w < word; ++w)
    count += static_cast<std::uint64_t>(std::popcount(FWords[w]));
  if ((i & 63) != 0)
    count += static_cast<std::uint64_t>(std::popcount(FWords[word] & LowBits(i & 63)));
  return count;
}

std::uint64_t TRecordBits::Select(std::uint64_t n) const {
  if (FRanks.empty()) return FSize;
  // The last run of 512 bits that starts with fewer than n + 1 set bits before it.
  const auto it = std::upper_bound(FRanks.begin(), FRanks.end(), n);
  std::uint64_t run = static_cast<std::uint64_t>(it - FRanks.begin());
  if (run == 0) return FSize;
  --run;
  // With sums 0, 5, 9 and n = 6, run 1 is taken and one set bit of it is still to be skipped.
  std::uint64_t left = n - FRanks[run];
  for (std::uint64_t w = run * kWordsPerRank; w < FWords.size(); ++w) {
    std::uint64_t word = FWords[w];
    const auto count = static_cast<std::uint64_t>(std::popcount(word));
    if (left >= count) {
      left -= count;
      continue;
    }
    // Each step removes the lowest set bit, so the wanted one ends up lowest.
    for (; left > 0; --left) word &= word - 1;
    const std::uint64_t at = w * 64 + static_cast<std::uint64_t>(std::countr_zero(word));
    return at < FSize ? at : FSize;
  }
  return FSize;
}

std::uint64_t TRecordBits::NextSet(std::uint64_t i) const {
  if (i >= FSize) return FSize;
  std::uint64_t w = i >> 6;
  std::uint64_t word = FWords[w] & ~LowBits(i & 63);
  while (word == 0) {
    if (++w >= FWords.size()) return FSize;
    word = FWords[w];
  }
  const std::uint64_t at = w * 64 + static_cast<std::uint64_t>(std::countr_zero(word));
  return at < FSize ? at : FSize;
}

std::uint64_t TRecordBits::PreviousSet(std::uint64_t i) const {
  if (FSize == 0) return FSize;
  if (i >= FSize) i = FSize - 1;
  std::uint64_t w = i >> 6;
  // Bit i itself stays in the mask, so a set bit at i is its own answer.
  std::uint64_t word = FWords[w] & LowBits((i & 63) + 1);
  while (word == 0) {
    if (w == 0) return FSize;
    word = FWords[--w];
  }
  return w * 64 + 63 - static_cast<std::uint64_t>(std::countl_zero(word));
}

std::uint64_t TRecordBits::CountBoth(const TRecordBits& a, const TRecordBits& b, std::uint64_t n) {
  n = std::min({n, a.FSize, b.FSize});
  std::uint64_t count = 0;
  const std::uint64_t words = n >> 6;
  for (std::uint64_t w = 0; w < words; ++w)
    count += static_cast<std::uint64_t>(std::popcount(a.FWords[w] & b.FWords[w]));
  if ((n & 63) != 0)
    count += static_cast<std::uint64_t>(
        std::popcount(a.FWords[words] & b.FWords[words] & LowBits(n & 63)));
  return count;
}

}  // namespace reading
