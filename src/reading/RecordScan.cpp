/*
 * Turns record bytes into two matching lists: the file offsets where every 64th record begins, and
 * a sortable time key for each of those records. Feeds must follow on without gaps, since offsets
 * and record numbers are running totals kept between calls. A feed first completes a stamp the
 * previous one left half-read, then counts line feeds in 64-byte blocks and a bytewise tail, and
 * last reads the stamps of the checkpoints it just found. The searches and stamp parsers keep no
 * state.
 */
#include "reading/RecordScan.h"

#include <algorithm>
#include <cstring>

#include "reading/Sse2.h"

namespace reading {

namespace {

int Digits(const char* p, int n) {
  int value = 0;
  for (int i = 0; i < n; ++i) {
    const unsigned digit = static_cast<unsigned char>(p[i]) - static_cast<unsigned>('0');
    if (digit > 9) return -1;
    value = value * 10 + static_cast<int>(digit);
  }
  return value;
}

#if ZEPHYRION_SSE2

// The line feeds of 64 bytes as bits.
inline std::uint64_t LineFeedMask(const char* p) {
  const __m128i lf = _mm_set1_epi8('\n');
  const auto m0 = static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lf)));
  const auto m1 = static_cast<std::uint32_t>(_mm_movemask_epi8(
      _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), lf)));
  const auto m2 = static_cast<std::uint32_t>(_mm_movemask_epi8(
      _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), lf)));
  const auto m3 = static_cast<std::uint32_t>(_mm_movemask_epi8(
      _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), lf)));
  // Bit i stands for p[i], so the lowest set bit is the earliest line feed; FeedBlocks depends on
  // that order.
  return static_cast<std::uint64_t>(m0 | (m1 << 16)) |
         (static_cast<std::uint64_t>(m2 | (m3 << 16)) << 32);
}

#else

inline std::uint64_t LineFeedMask(const char* p) {
  std::uint64_t mask = 0;
  for (int i = 0; i < 64; ++i)
    if (p[i] == '\n') mask |= std::uint64_t{1} << i;
  return mask;
}

#endif

// The blocks of 64 bytes, with the checkpoints among them. Inlined into two callers,
// one of them built for the processor's popcount instruction, which most have.
struct TBlockState {
  std::uint64_t Offset;
  std::uint64_t LineFeeds;
  std::uint64_t* Found;  // room for one checkpoint per block
  std::size_t FoundCount;
};

__attribute__((always_inline)) inline void FeedBlocks(const char* p, std::size_t blocks,
                                                      TBlockState& s) {
  // Line feeds still missing to the next checkpoint, from 1 to 64: after 60 it is 4, after exactly
  // 64 it is 64 again.
  std::uint64_t left = kRecordsPerCheckpoint - s.LineFeeds % kRecordsPerCheckpoint;
  std::uint64_t lineFeeds = s.LineFeeds;
  for (std::size_t b = 0; b < blocks; ++b) {
    std::uint64_t mask = LineFeedMask(p + b * 64);
    const auto count = static_cast<std::uint64_t>(__builtin_popcountll(mask));
    if (count < left) {
      left -= count;
      lineFeeds += count;
      continue;
    }
    // The `left`-th line feed of this block ends record 64k - 1.
    for (std::uint64_t i = 1; i < left; ++i) mask &= mask - 1;
    // With 60 line feeds before and 10 in this block, three low bits are cleared and the fourth is
    // the 64th line feed; the new record begins one byte later. The other 6 count on, so left
    // becomes 58.
    const auto bit = static_cast<std::uint64_t>(__builtin_ctzll(mask));
    s.Found[s.FoundCount++] = s.Offset + b * 64 + bit + 1;
    lineFeeds += count;
    // At most 64 line feeds a block: the next checkpoint is not in it.
    left = kRecordsPerCheckpoint - (count - left);
  }
  s.LineFeeds = lineFeeds;
  s.Offset += blocks * 64;
}

#if defined(__x86_64__) || defined(__i386__)
// The loop inlined here may use the popcnt instruction, so this must be called only where
// kHasPopcnt is true.
__attribute__((target("popcnt"))) void FeedBlocksPopcnt(const char* p, std::size_t blocks,
                                                        TBlockState& s) {
  FeedBlocks(p, blocks, s);
}
const bool kHasPopcnt = __builtin_cpu_supports("popcnt");
#else
void FeedBlocksPopcnt(const char* p, std::size_t blocks, TBlockState& s) {
  FeedBlocks(p, blocks, s);
}
const bool kHasPopcnt = true;
#endif

void FeedBlocksPlain(const char* p, std::size_t blocks, TBlockState& s) {
  FeedBlocks(p, blocks, s);
}

}  // namespace

std::size_t CountLineFeeds(const char* p, std::size_t n) {
  std::size_t count = 0;
  std::size_t i = 0;
#if ZEPHYRION_SSE2
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  while (n - i >= 16) {
    // Byte counters, summed before any of them can pass 255.
    __m128i counters = zero;
    std::size_t rounds = (n - i) / 16;
    if (rounds > 255) rounds = 255;
    for (std::size_t r = 0; r < rounds; ++r, i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      // A match compares as 0xFF, that is -1, so subtracting it adds one to that byte's counter.
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(bytes, lf));
    }
    const __m128i sums = _mm_sad_epu8(counters, zero);
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  for (; i < n; ++i) count += p[i] == '\n';
  return count;
}

const char* FindLineFeed(const char* p, std::size_t n) {
  return n == 0 ? nullptr : static_cast<const char*>(std::memchr(p, '\n', n));
}

const char* FindLastLineFeed(const char* p, std::size_t n) {
  std::size_t i = n;
#if ZEPHYRION_SSE2
  const __m128i lf = _mm_set1_epi8('\n');
  while (i >= 16) {
    const int mask = _mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 16)), lf));
    // The highest set bit is the last line feed of the 16: for a mask of 0x14, clz is 27 and the
    // index 4.
    if (mask != 0) return p + i - 16 + (31 - __builtin_clz(static_cast<unsigned>(mask)));
    i -= 16;
  }
#endif
  while (i > 0) {
    --i;
    if (p[i] == '\n') return p + i;
  }
  return nullptr;
}

std::int64_t StampKeyOf(const char* t, std::size_t n) {
  if (n < 19 || t[2] != '-' || t[5] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':')
    return -1;
  const int day = Digits(t, 2);
  const int month = Digits(t + 3, 2);
  const int year = Digits(t + 6, 4);
  const int hour = Digits(t + 11, 2);
  const int minute = Digits(t + 14, 2);
  const int second = Digits(t + 17, 2);
  // A non-digit made its field -1, which fails here too. The day is held only to 31, so 31-02
  // still gets a key.
  if (day < 1 || day > 31 || month < 1 || month > 12 || year < 0 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 60)
    return -1;
  // A dot with fewer than three characters after it counts as zero milliseconds; three that are
  // not all digits reject the stamp.
  const int ms = n >= 23 && t[19] == '.' ? Digits(t + 20, 3) : 0;
  if (ms < 0) return -1;
  // Fixed-width fields, largest unit first, make keys compare in time order: 05-03-2024
  // 07:08:09.250 gives 20240305070809250.
  return (((((static_cast<std::int64_t>(year) * 100 + month) * 100 + day) * 100 + hour) * 100 +
           minute) *
              100 +
          second) *
             1000 +
         ms;
}

std::size_t StampLengthOf(const char* record, std::size_t n) {
  if (n < kStampLength || StampKeyOf(record, n) < 0) return 0;
  if (record[19] == ' ') return kStampLength;
  return n >= kMsStampLength && record[19] == '.' && record[23] == ' ' ? kMsStampLength : 0;
}

std::int64_t TypedTimeKey(std::string text, const std::string& date) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return -1;
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  // The date, a blank and 8 or 12 characters make 19 or 23, the lengths accepted below; without
  // such a date a lone time fails there.
  if ((text.size() == 8 || text.size() == 12) && date.size() == 10) text = date + " " + text;
  if (text.size() != 19 && text.size() != 23) return -1;
  // StampKeyOf would ignore a tail that does not begin with a dot and return a key with zero
  // milliseconds.
  if (text.size() == 23 && text[19] != '.') return -1;
  const std::int64_t key = StampKeyOf(text.data(), text.size());
  if (key < 0) return -1;
  // A day the month has: 31-02 is no time at all.
  const int day = Digits(text.data(), 2);
  const int month = Digits(text.data() + 3, 2);
  const int year = Digits(text.data() + 6, 4);
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // StampKeyOf has already held the month to 1 to 12, so the index stays inside the table.
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= days ? key : -1;
}

TCheckpointCollector::TCheckpointCollector(std::uint64_t offset, std::uint64_t lineFeeds,
                                           std::uint64_t recordStart, const TStampCarry& carry)
    : FOffset(offset), FLineFeeds(lineFeeds), FRecordStart(recordStart), FCarry(carry) {
  // No line feed comes before record 0, so Feed could not find it. It is entered here and its
  // stamp opened at offset 0, in place of the carry passed in.
  if (offset == 0 && lineFeeds == 0) {
    FFound.push_back(0);
    FCarry = TStampCarry();
    FCarry.Open = true;
  }
}

void TCheckpointCollector::CarryOn(const char* p, std::size_t n) {
  char* bytes = FCarry.Bytes;
  std::size_t& length = FCarry.Length;
  // Keeps the total within Bytes: with 15 bytes held, at most 9 more are copied.
  const std::size_t want = std::min(n, kMaxStampLength - length);
  const char* lf = FindLineFeed(p, want);
  const std::size_t take = lf != nullptr ? static_cast<std::size_t>(lf - p) : want;
  std::memcpy(bytes + length, p, take);
  length += take;
  // With a blank (or anything but '.') after the seconds, the stamp is known at 20 bytes.
  const bool known = lf != nullptr || length >= kMaxStampLength ||
                     (length >= kStampLength && bytes[kStampLength - 1] != '.');
  if (!known) return;
  if (lf != nullptr && length > 0 && bytes[length - 1] == '\r') --length;
  const std::size_t stamp = StampLengthOf(bytes, length);
  // Less its blank the stamp is 19 or 23 bytes. A record without one still gets an entry, with key
  // -1, so checkpoints and stamps stay paired.
  FStamps.push_back({FCarry.Offset, stamp != 0 ? StampKeyOf(bytes, stamp - 1) : -1});
  FCarry = TStampCarry();
}

void TCheckpointCollector::Feed(const char* p, std::size_t n) {
  if (n == 0) return;
  const std::uint64_t start = FOffset;
  // Entries before this index, such as record 0's, have their stamp read or under way already and
  // must not be opened again.
  const std::size_t before = FFound.size();
  // Has to precede the loop at the end, which overwrites FCarry; it also keeps the stamps in file
  // order.
  if (FCarry.Open) CarryOn(p, n);
  // FOffset must still be the offset of p here, so this runs before the blocks advance it.
  if (const char* last = FindLastLineFeed(p, n)) FRecordStart = FOffset + (last - p) + 1;
  const std::size_t blocks = n / 64;
  if (blocks > 0) {
    const std::size_t had = FFound.size();
    // One slot a block is enough, as checkpoints lie 64 line feeds apart; unused slots are cut off
    // after the call.
    FFound.resize(had + blocks);
    TBlockState s{FOffset, FLineFeeds, FFound.data() + had, 0};
    if (kHasPopcnt)
      FeedBlocksPopcnt(p, blocks, s);
    else
      FeedBlocksPlain(p, blocks, s);
    FFound.resize(had + s.FoundCount);
    FOffset = s.Offset;
    FLineFeeds = s.LineFeeds;
  }
  for (std::size_t i = blocks * 64; i < n; ++i, ++FOffset) {
    if (p[i] != '\n') continue;
    ++FLineFeeds;
    if (FLineFeeds % kRecordsPerCheckpoint == 0) FFound.push_back(FOffset + 1);
  }
  // Each checkpoint's record is ended by the next one's line feeds, so only the last
  // can stay open.
  for (std::size_t i = before; i < FFound.size(); ++i) {
    // A checkpoint right after the last byte fed gives at == n: nothing is copied and its stamp
    // stays open for the next Feed.
    const auto at = static_cast<std::size_t>(FFound[i] - start);
    FCarry = TStampCarry();
    FCarry.Open = true;
    FCarry.Offset = FFound[i];
    CarryOn(p + at, n - at);
  }
}

std::vector<std::uint64_t> TCheckpointCollector::Take() {
  std::vector<std::uint64_t> found;
  // The swap leaves the member empty, so an offset is handed out once.
  found.swap(FFound);
  return found;
}

std::vector<TCheckpointStamp> TCheckpointCollector::TakeStamps() {
  std::vector<TCheckpointStamp> stamps;
  stamps.swap(FStamps);
  return stamps;
}

}  // namespace reading
