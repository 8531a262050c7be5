/*
 * Feeds bytes to a line framer and compares the lines it hands over and what stays in its buffer,
 * then checks tick counts and gathering times against tables of numbers. CR and LF each end a
 * line, an empty line is not delivered, and a line keeps its first 1022 bytes. What has no end yet
 * waits in the framer for a later Scan, a Flush or a Clear, so the order of calls on one framer
 * matters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture/LineFramer.h"
#include "capture/ReadThread.h"
#include "platform/Clock.h"

namespace {

using TLines = std::vector<std::string>;

// Collects delivered lines, checking the zero byte the hand-over copies along.
struct TCollect {
  TLines* Lines;
  void operator()(const char* line, std::size_t length) const {
    EXPECT_EQ(line[length], '\0');
    // Copied by length, so zero bytes inside a line survive.
    Lines->emplace_back(line, length);
  }
};

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

struct TFramingCase {
  const char* Title;
  std::vector<std::string> Chunks;  // one Scan call each
  TLines Lines;
  std::string Pending;  // the unfinished line left in the buffer
};

void PrintTo(const TFramingCase& c, std::ostream* os) {
  *os << c.Title;
}

class LineFramerCases : public ::testing::TestWithParam<TFramingCase> {};

TEST_P(LineFramerCases, deliversTheCompletedLines) {
  const TFramingCase& c = GetParam();
  TLineFramer framer;
  TLines lines;
  for (const std::string& chunk : c.Chunks) {
    const auto bytes = Bytes(chunk);
    // One framer takes the chunks in turn, so a line may begin in one and end in another; an empty
    // chunk is a Scan of size 0.
    framer.Scan(bytes.data(), bytes.size(), TCollect{&lines});
  }
  EXPECT_EQ(lines, c.Lines);
  EXPECT_EQ(std::string(framer.Data(), framer.Length()), c.Pending);
}

const std::string k1022(1022, 'a');
// The tail is of another letter, so that a byte past the limit would show in this line or the
// next.
const std::string k1500 = std::string(1022, 'b') + std::string(478, 'c');

// The second byte of a CR LF or LF CR pair meets an empty line and yields nothing, even when the
// pair is split over scans. In the line cut across scans, 22 bytes of the second chunk fill it up
// to 1022; the other 478 and the "c" are dropped. Texts with zero bytes carry their length, as a
// bare literal would stop at the first zero.
INSTANTIATE_TEST_SUITE_P(
    Framing, LineFramerCases,
    ::testing::Values(
        TFramingCase{"crLfAndLfEndLines", {"AB\r\nCD\n"}, {"AB", "CD"}, ""},
        TFramingCase{"onlyLineEndsYieldNothing", {"\r\n\n\r\r\r\n"}, {}, ""},
        TFramingCase{"lfCrClosesOneLine", {"AB\n\rCD\r"}, {"AB", "CD"}, ""},
        TFramingCase{"nothingScannedYieldsNothing", {}, {}, ""},
        TFramingCase{"unfinishedLineStaysPending", {"AB\nCD"}, {"AB"}, "CD"},
        TFramingCase{"lineSplitOverScans", {"A", "BC", "", "D\r", "\nE"}, {"ABCD"}, "E"},
        TFramingCase{"lineEndInItsOwnScan", {"ABC", "\n", "\r"}, {"ABC"}, ""},
        TFramingCase{"line1022IsWhole", {k1022 + "\r\nX\n"}, {k1022, "X"}, ""},
        TFramingCase{"line1500IsCutAndNextIsClean",
                     {k1500 + "\nnext\n"},
                     {std::string(1022, 'b'), "next"},
                     ""},
        TFramingCase{"overLongLineCutAcrossScans",
                     {std::string(1000, 'b'), std::string(500, 'b'), "c\r\nnext"},
                     {std::string(1022, 'b')},
                     "next"},
        TFramingCase{"zeroByteIsStored",
                     {std::string("A\0B\n\0\n", 6)},
                     {std::string("A\0B", 3), std::string("\0", 1)},
                     ""},
        TFramingCase{"highBytesAreStored", {"\xc0\xff\x88\x98\n"}, {"\xc0\xff\x88\x98"}, ""}));

TEST(LineFramerTest, silenceFlushDeliversThePendingLineOnce) {
  TLineFramer framer;
  TLines lines;
  const auto bytes = Bytes("AB\nCD");
  framer.Scan(bytes.data(), bytes.size(), TCollect{&lines});
  EXPECT_TRUE(framer.Flush(TCollect{&lines}));
  EXPECT_FALSE(framer.Flush(TCollect{&lines}));  // an empty line is never delivered
  EXPECT_EQ(framer.Length(), 0u);
  // The first LF comes after its line was flushed: it closes nothing, so "CD" is not delivered
  // twice.
  const auto more = Bytes("\nEF\n");
  framer.Scan(more.data(), more.size(), TCollect{&lines});
  EXPECT_EQ(lines, (TLines{"AB", "CD", "EF"}));
}

TEST(LineFramerTest, clearDropsThePendingLine) {
  TLineFramer framer;
  TLines lines;
  const auto bytes = Bytes(std::string(1500, 'x'));
  framer.Scan(bytes.data(), bytes.size(), TCollect{&lines});
  ASSERT_EQ(framer.Length(), kMaxLineLength);
  // The over-long line has had no end, so Clear must also stop the dropping of its tail, or "ok"
  // would be lost with it.
  framer.Clear();
  const auto next = Bytes("ok\n");
  framer.Scan(next.data(), next.size(), TCollect{&lines});
  EXPECT_EQ(lines, (TLines{"ok"}));
}

// Past the wrap the expected count is 4294967295 - Then + Now: from 4294967290 to 10 that is 5 +
// 10 = 15, one less than a 32-bit Now - Then gives.
struct TTicksCase {
  std::uint32_t Then;
  std::uint32_t Now;
  std::uint32_t Since;
};

class TicksSinceCases : public ::testing::TestWithParam<TTicksCase> {};

TEST_P(TicksSinceCases, countsAcrossTheWrap) {
  const TTicksCase& c = GetParam();
  EXPECT_EQ(TicksSince(c.Then, c.Now), c.Since);
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, TicksSinceCases,
    ::testing::Values(TTicksCase{0, 0, 0}, TTicksCase{1000, 1100, 100}, TTicksCase{1000, 1101, 101},
                      TTicksCase{4294967290u, 4294967295u, 5}, TTicksCase{4294967290u, 10, 15},
                      TTicksCase{4294967295u, 0, 0}, TTicksCase{1, 0, 4294967294u}));

std::uint32_t gVirtualNow = 0;

TEST(LineFramerTest, ticksSinceReadsThePlatformClock) {
  platform::SetClockHooks({[] { return gVirtualNow; }, [](std::uint32_t) {}});
  gVirtualNow = 10;
  const std::uint32_t since = TicksSince(4294967290u);
  // Hooks come off as soon as the value is read, so that later tests do not run on a clock
  // standing at 10.
  platform::SetClockHooks({});
  EXPECT_EQ(since, 15u);
}

// A sink's reader waits its own time for bytes to gather, shorter when at the
// stream's rate half a serial port's 4 KiB kernel queue would fill first.
struct TGatherCase {
  std::uint32_t Bytes, Ms, Gather;
};

class SinkGatherCases : public ::testing::TestWithParam<TGatherCase> {};

TEST_P(SinkGatherCases, waitsTheSinksTimeUnlessTheQueueWouldFillFirst) {
  const TGatherCase c = GetParam();
  EXPECT_EQ(SinkGatherMs(40, c.Bytes, c.Ms), c.Gather);
}

// Half the queue is 2048 bytes. At 1843 bytes in 40 ms it fills in 44 ms, so the sink's 40 stands;
// at 4095 in 40 ms it takes 20; at 2300 in 5 ms it takes 4.45, cut to 4; at 100000 in 1 ms it
// takes 0.02, raised to 1.
INSTANTIATE_TEST_SUITE_P(
    Rates, SinkGatherCases,
    ::testing::Values(TGatherCase{0, 40, 40},       // nothing came: the sink's time
                      TGatherCase{1843, 40, 40},    // the link's rate: 46 bytes a millisecond
                      TGatherCase{4095, 40, 20},    // the queue came full: twice as often
                      TGatherCase{2300, 5, 4},      // ten times the link's rate, settled
                      TGatherCase{100000, 1, 1},    // never less than a millisecond
                      TGatherCase{500, 0, 40}));    // no time passed to tell a rate by

}  // namespace
