// The bits a filter or a find keeps per record: counting again only from where a growing
// set changed must give what counting it all gives.
#include <gtest/gtest.h>

#include <random>

#include "reading/RecordBits.h"

using reading::TRecordBits;

namespace {

TRecordBits Random(std::uint64_t n, std::mt19937_64& random, int oneIn) {
  TRecordBits bits;
  bits.Resize(n);
  for (std::uint64_t i = 0; i < n; ++i)
    if (random() % static_cast<unsigned>(oneIn) == 0) bits.Set(i);
  return bits;
}

void ExpectSameCounts(const TRecordBits& a, const TRecordBits& b) {
  ASSERT_EQ(a.Size(), b.Size());
  ASSERT_EQ(a.Count(), b.Count());
  for (std::uint64_t i = 0; i <= a.Size(); i += 37) ASSERT_EQ(a.CountBefore(i), b.CountBefore(i)) << i;
  for (std::uint64_t n = 0; n < a.Count(); n += 13) ASSERT_EQ(a.Select(n), b.Select(n)) << n;
}

}  // namespace

// A set that grows at its end, changed from some bit on, as a follower's filter and find
// are: sizes and places across the words and the runs of eight words that are counted.
TEST(RecordBitsTest, CountingFromWhereItChangedGivesTheWholeCount) {
  std::mt19937_64 random(7);
  const std::uint64_t sizes[] = {1, 63, 64, 65, 511, 512, 513, 4000, 70000};
  for (const std::uint64_t first : sizes) {
    for (const std::uint64_t grow : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{64}, std::uint64_t{600}}) {
      const TRecordBits a = Random(first + grow, random, 3);
      const TRecordBits filter = Random(first + grow, random, 2);
      for (const std::uint64_t from : {first / 2, first, first == 0 ? 0 : first - 1}) {
        // What the set was, counted; then the bits from `from` on taken anew.
        TRecordBits grown;
        grown.AssignAnd(0, first, a, &filter);
        grown.Rank();
        TRecordBits changed = Random(first + grow, random, 5);
        grown.AssignAnd(from, first + grow, changed, &filter);
        grown.RankFrom(from);

        TRecordBits whole;
        whole.AssignAnd(0, first, a, &filter);
        whole.AssignAnd(from, first + grow, changed, &filter);
        whole.Rank();
        ExpectSameCounts(grown, whole);
        // And every bit is what the two sets' AND says.
        for (std::uint64_t i = 0; i < first + grow; ++i) {
          const bool expected = i < from ? a.Get(i) && filter.Get(i) : changed.Get(i) && filter.Get(i);
          ASSERT_EQ(whole.Get(i), expected) << first << " " << grow << " " << from << " " << i;
        }
      }
    }
  }
}
