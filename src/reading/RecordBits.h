// One bit per record (which records a filter lets through, or a find matched),
// with counts per 512 records so that the n-th set bit and the count before a
// record are found without walking the whole set: 25 million records take about
// 3 MB, and no list of matches is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace reading {

class TRecordBits {
 public:
  std::uint64_t Size() const { return FSize; }
  // Grows (new bits clear) or shrinks to n bits.
  void Resize(std::uint64_t n);
  void Set(std::uint64_t i) { FWords[i >> 6] |= std::uint64_t{1} << (i & 63); }
  void Clear(std::uint64_t i) { FWords[i >> 6] &= ~(std::uint64_t{1} << (i & 63)); }
  bool Get(std::uint64_t i) const { return i < FSize && ((FWords[i >> 6] >> (i & 63)) & 1) != 0; }
  // Clears the bits from `at` on and puts `from`'s there, growing as needed.
  void Place(std::uint64_t at, const TRecordBits& from);
  // Keeps only the bits set in `other` too.
  void And(const TRecordBits& other);
  // Clears bits [at, Size()).
  void ClearFrom(std::uint64_t at);
  // Drops the first n bits (n a multiple of 64, at most Size()): bit n is bit 0 then.
  void DropFront(std::uint64_t n);

  // Sets the size to n, and bits [from, n) to a's AND b's (b null: a's alone); the bits
  // before `from` stay. Counts as for the other changes.
  void AssignAnd(std::uint64_t from, std::uint64_t n, const TRecordBits& a, const TRecordBits* b);

  // The counts must be made again after changes, before the questions below.
  void Rank();
  // The same when only bits from `from` on changed since the last count: the counts
  // before it stand, so a set that grows at its end costs what it grew by.
  void RankFrom(std::uint64_t from);
  // Set bits in [0, i), for i <= Size().
  std::uint64_t CountBefore(std::uint64_t i) const;
  std::uint64_t Count() const { return CountBefore(FSize); }
  // The index of the n-th set bit (from 0); Size() when there are fewer.
  std::uint64_t Select(std::uint64_t n) const;
  // The first set bit at or after i (the last at or before i); Size() when none.
  std::uint64_t NextSet(std::uint64_t i) const;
  std::uint64_t PreviousSet(std::uint64_t i) const;
  // Set bits in both, over [0, n).
  static std::uint64_t CountBoth(const TRecordBits& a, const TRecordBits& b, std::uint64_t n);

  const std::vector<std::uint64_t>& Words() const { return FWords; }

 private:
  std::vector<std::uint64_t> FWords;
  std::vector<std::uint64_t> FRanks;  // set bits before each run of 8 words
  std::uint64_t FSize = 0;
};

}  // namespace reading
