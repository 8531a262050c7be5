/*
 * Checks how a firmware reply is parsed into a name, a version number and a suffix, and how those
 * are put together again for display. Two tables of replies run through one parameterised test,
 * with a new object for each row. The tests after the tables cover what a table row cannot: a zero
 * byte inside the reply, the state before the first parse, and several parses on one object, where
 * old values could linger.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "protocol/FirmwareVersion.h"

namespace {

// One row: the reply, whether it parses, and the fields and display text expected. When Parses is
// false the fields after it are placeholders that the test does not read.
struct TReplyCase {
  const char* Reply;
  bool Parses;
  const char* Name;
  // First number times 100 plus the second, kept in 16 bits: 1.5 and 1.05 both give 105, 1.150
  // gives 250, and -1.5 gives -100 + 5 = -95, stored as 65441.
  std::uint16_t Version;
  const char* Suffix;
  const char* Shown;
};

// Escaped, so that test names carry no line ends.
void PrintTo(const TReplyCase& c, std::ostream* os) {
  static const char kHex[] = "0123456789abcdef";
  *os << '"';
  for (const char* p = c.Reply; *p != '\0'; ++p) {
    // Where char is signed, a byte such as 0xff would be negative and the shift below would index
    // before kHex.
    const auto b = static_cast<unsigned char>(*p);
    if (b >= 32 && b < 127) {
      *os << *p;
    } else {
      *os << "\\x" << kHex[b >> 4] << kHex[b & 15];
    }
  }
  *os << '"';
}

class FirmwareVersionReplies : public ::testing::TestWithParam<TReplyCase> {};

TEST_P(FirmwareVersionReplies, parsesAndShowsTheReply) {
  const TReplyCase& c = GetParam();
  TFirmwareVersion firmware;
  ASSERT_EQ(firmware.Parse(c.Reply), c.Parses);
  // A refused reply ends here; what it leaves in an object that already held a version is checked
  // by failedParseKeepsTheLastVersion.
  if (!c.Parses) return;
  EXPECT_EQ(firmware.Name, c.Name);
  EXPECT_EQ(firmware.Version, c.Version);
  EXPECT_EQ(firmware.Suffix, c.Suffix);
  EXPECT_EQ(firmware.Format(), c.Shown);
}

// The worked examples first, then the grammar's corners.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, FirmwareVersionReplies,
    ::testing::Values(TReplyCase{"ABC-1.5xyz", true, "ABC", 105, "xyz", "ABC-1.5xyz"},
                      TReplyCase{"ABC-1.5\r\n", true, "ABC", 105, "", "ABC-1.5"},
                      TReplyCase{"ABC-1.05\r\n", true, "ABC", 105, "", "ABC-1.5"},
                      TReplyCase{"ABC-2.10 rc\r\n", true, "ABC", 210, "rc", "ABC-2.10rc"},
                      TReplyCase{"ABC-1.150\r\n", true, "ABC", 250, "", "ABC-2.50"},
                      TReplyCase{"ABC--1.5\r\n", true, "ABC", 65441, "-1.5", "ABC-654.41-1.5"},
                      TReplyCase{"unk-3.4\r\n", true, "unk", 304, "", "Empty"},
                      TReplyCase{"ABC-X1.5\r\n", false, "", 0, "", ""},
                      TReplyCase{"VERSION1.5\r\n", false, "", 0, "", ""}));

// The suffix rows follow from stripping digits and dots after the dash and then trimming the ends:
// "12.34.5 build 7" leaves "build 7", but in " 1.5" the leading space stops the stripping at once,
// so "1.5" appears twice in the display. Twenty nines act as -1, since 10^20 is a multiple of
// 65536, and so give 65536 - 100 = 65436.
INSTANTIATE_TEST_SUITE_P(
    Grammar, FirmwareVersionReplies,
    ::testing::Values(
        // "Unknown" with or without its line end.
        TReplyCase{"Unknown", true, "unk", 1, "", "Empty"},
        TReplyCase{"Unknown\r\n", true, "unk", 1, "", "Empty"},
        TReplyCase{"Unknown\n", true, "unk", 1, "", "Empty"},
        TReplyCase{"Unknown\r", true, "unk", 1, "", "Empty"},
        TReplyCase{"Unknown \r\n", false, "", 0, "", ""},
        TReplyCase{"Unknown\r\nx", false, "", 0, "", ""},
        TReplyCase{"unknown", false, "", 0, "", ""}, TReplyCase{" Unknown", false, "", 0, "", ""},
        TReplyCase{"-1.5", false, "", 0, "", ""},  // nothing before the dash
        TReplyCase{"", false, "", 0, "", ""},
        TReplyCase{"ABC-1\r\n", false, "", 0, "", ""},  // one number only
        TReplyCase{"ABC-1 .5", false, "", 0, "", ""},   // "." must follow directly
        TReplyCase{"ABC-1.\r\n", false, "", 0, "", ""}, TReplyCase{"ABC-1.x", false, "", 0, "", ""},
        TReplyCase{"ABC-+.5", false, "", 0, "", ""},  // a sign alone is no number
        // White space may precede each number; the stripping then stops early.
        TReplyCase{"ABC- 1.5", true, "ABC", 105, "1.5", "ABC-1.51.5"},
        TReplyCase{"ABC-1.\t5", true, "ABC", 105, "5", "ABC-1.55"},
        TReplyCase{"ABC-+1.+5", true, "ABC", 105, "+1.+5", "ABC-1.5+1.+5"},
        TReplyCase{"ABC-1.-5\r\n", true, "ABC", 95, "-5", "ABC-0.95-5"},
        TReplyCase{"ABC-0.0", true, "ABC", 0, "", "ABC-0.0"},
        TReplyCase{"ABC-655.35", true, "ABC", 65535, "", "ABC-655.35"},
        TReplyCase{"ABC-655.36", true, "ABC", 0, "", "ABC-0.0"},
        // Digits past 32 bits wrap: 4294967296 is 0, 4294967297 is 1.
        TReplyCase{"ABC-4294967296.5", true, "ABC", 5, "", "ABC-0.5"},
        TReplyCase{"ABC-1.4294967297", true, "ABC", 101, "", "ABC-1.1"},
        TReplyCase{"ABC-99999999999999999999.0", true, "ABC", 65436, "", "ABC-654.36"},
        // Only the first dash splits; white space inside the suffix survives.
        TReplyCase{"A-B-1.5", false, "", 0, "", ""},
        TReplyCase{"ABC-1.5-2", true, "ABC", 105, "-2", "ABC-1.5-2"},
        TReplyCase{"ABC-1.5 beta  2 \r\n", true, "ABC", 105, "beta  2", "ABC-1.5beta  2"},
        TReplyCase{"ABC-1.5\x01\x1f \x7f\r\n", true, "ABC", 105, "\x7f", "ABC-1.5\x7f"},
        TReplyCase{"\xc0\xc1-1.5\xff", true, "\xc0\xc1", 105, "\xff", "\xc0\xc1-1.5\xff"},
        TReplyCase{"Zephyrion WLN-12.34.5 build 7\r\n", true, "Zephyrion WLN", 1234, "build 7",
                   "Zephyrion WLN-12.34build 7"}));

TEST(FirmwareVersionTest, startsEmpty) {
  const TFirmwareVersion firmware;
  EXPECT_EQ(firmware.Name, "");
  EXPECT_EQ(firmware.Suffix, "");
  EXPECT_EQ(firmware.Version, 0);
}

TEST(FirmwareVersionTest, zeroByteEndsTheReply) {
  const char reply[] = "ABC-1.5\0xyz\r\n";
  TFirmwareVersion firmware;
  ASSERT_TRUE(firmware.Parse(reply));
  EXPECT_EQ(firmware.Suffix, "");
  EXPECT_EQ(firmware.Format(), "ABC-1.5");

  // The literal is in two pieces because "\01" in one piece would be read as a single octal
  // escape, not as a zero byte followed by "1".
  const char cutBeforeNumbers[] =
      "ABC-\0"
      "1.5";
  EXPECT_FALSE(firmware.Parse(cutBeforeNumbers));
}

// The second parse must clear the suffix; otherwise "xyz" would show up behind 2.6.
TEST(FirmwareVersionTest, replyWithoutSuffixAfterOneWithSuffixShowsNone) {
  TFirmwareVersion firmware;
  ASSERT_TRUE(firmware.Parse("ABC-1.5xyz\r\n"));
  ASSERT_EQ(firmware.Format(), "ABC-1.5xyz");
  ASSERT_TRUE(firmware.Parse("DEF-2.6\r\n"));
  EXPECT_EQ(firmware.Name, "DEF");
  EXPECT_EQ(firmware.Suffix, "");
  EXPECT_EQ(firmware.Format(), "DEF-2.6");
}

// The name "unk" decides the display: "unk-3.4" in the table is shown as "Empty" too.
TEST(FirmwareVersionTest, unknownReplyIsShownAsEmptyWhateverCameBefore) {
  TFirmwareVersion firmware;
  ASSERT_TRUE(firmware.Parse("ABC-1.5xyz"));
  ASSERT_TRUE(firmware.Parse("Unknown"));
  EXPECT_EQ(firmware.Name, "unk");
  EXPECT_EQ(firmware.Version, 1);
  EXPECT_EQ(firmware.Format(), "Empty");
}

// "DEF-X1.5" has a good name and fails only at the number, so a parser that stored the name early
// would show DEF here.
TEST(FirmwareVersionTest, failedParseKeepsTheLastVersion) {
  TFirmwareVersion firmware;
  ASSERT_TRUE(firmware.Parse("ABC-1.5xyz"));
  EXPECT_FALSE(firmware.Parse("DEF-X1.5"));
  EXPECT_FALSE(firmware.Parse(nullptr));
  EXPECT_EQ(firmware.Format(), "ABC-1.5xyz");
}

}  // namespace
