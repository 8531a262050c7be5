// The bytes a one-character expression takes, held against the expression asked about
// each byte's character alone.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "reading/ByteSearch.h"

namespace {

using reading::TByteSet;

// A set is four 64-bit words: the upper two bits of a byte pick the word and the lower six the
// bit. 'A', 0x41, is bit 1 of word 1.
bool Has(const TByteSet& set, int b) {
  return ((set[static_cast<std::size_t>(b) >> 6] >> (b & 63)) & 1) != 0;
}

// The slow reference: each byte's character is matched as a whole string. The group keeps an
// alternation inside the anchors, and \z, unlike $, does not let a final line feed go unmatched.
TByteSet AskedByteByByte(const QString& piece, QRegularExpression::PatternOptions options) {
  const QRegularExpression alone(QStringLiteral("\\A(?:") + piece + QStringLiteral(")\\z"),
                                 options);
  const char16_t* chars = reading::DeviceTextTable();
  TByteSet set{0, 0, 0, 0};
  for (int b = 0; b < 256; ++b)
    if (alone.match(QString(QChar(chars[b]))).hasMatch())
      set[static_cast<std::size_t>(b) >> 6] |= std::uint64_t{1} << (b & 63);
  return set;
}

TEST(ByteSearchTest, theBytesTakenAreThoseWhoseCharacterTheExpressionTakesAlone) {
  // Narrow and wide sets, runs broken up by case and by the Cyrillic block, Windows-1251's
  // scattered letters, line ends, NUL, and assertions, which take no character alone.
  const char* const pieces[] = {"a",       "K",         "я",           "Ё",
                                "ї",       "µ",         "€",           "\\.",
                                ".",       "\\N",       "\\s",         "\\S",
                                "\\d",     "\\D",       "\\w",         "\\W",
                                "\\h",     "\\v",       "\\n",         "\\r",
                                "\\x00",   "\\x41",     "\\x{451}",    "\\pL",
                                "\\p{Lu}", "\\PL",      "[^a]",        "[а-я]",
                                "[ёЁ]",    "[\\s\\S]",  "[[:upper:]]", "[^\\x00-\\x7f]",
                                "[\\b]",   "[a-cx-z0]", "\\e",         "\\t",
                                "[[:<:]]", "[[:>:]]"};
  // Two empty sets would compare equal too, so the sets that hold something are counted: 38 pieces
  // less the 2 assertions at the end, under two options, make 72.
  int taken = 0;
  for (const QRegularExpression::PatternOptions options :
       {QRegularExpression::PatternOptions(QRegularExpression::NoPatternOption),
        QRegularExpression::PatternOptions(QRegularExpression::CaseInsensitiveOption)}) {
    for (const char* text : pieces) {
      const QString piece = QString::fromUtf8(text);
      SCOPED_TRACE(std::string(text) + (options ? " (any case)" : ""));
      TByteSet set{0, 0, 0, 0};
      ASSERT_TRUE(reading::BytesTakenBy(piece, options, &set));
      EXPECT_EQ(set, AskedByteByByte(piece, options));
      if (set != TByteSet{0, 0, 0, 0}) ++taken;
    }
  }
  // All but the assertions take some byte.
  EXPECT_EQ(taken, 2 * (static_cast<int>(std::size(pieces)) - 2));
}

// Expected bytes are written out here, so a mistake shared by the code and the byte-by-byte
// reference would still show.
TEST(ByteSearchTest, aFewSetsSpelledOut) {
  TByteSet digits{0, 0, 0, 0};
  ASSERT_TRUE(reading::BytesTakenBy(QStringLiteral("\\d"), {}, &digits));
  for (int b = 0; b < 256; ++b) EXPECT_EQ(Has(digits, b), b >= '0' && b <= '9') << b;

  // я is 0xFF in Windows-1251, Я 0xDF.
  TByteSet ya{0, 0, 0, 0};
  ASSERT_TRUE(reading::BytesTakenBy(QString::fromUtf8("я"),
                                    QRegularExpression::CaseInsensitiveOption, &ya));
  for (int b = 0; b < 256; ++b) EXPECT_EQ(Has(ya, b), b == 0xFF || b == 0xDF) << b;

  TByteSet dot{0, 0, 0, 0};
  ASSERT_TRUE(reading::BytesTakenBy(QStringLiteral("."), {}, &dot));
  // Without options the dot leaves out the line feed alone; the carriage return, which ends
  // records along with it, is taken.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(Has(dot, b), b != '\n') << b;
}

TEST(ByteSearchTest, aRefusedExpressionLeavesTheSetAsItWas) {
  // A reversed range, an unknown property, a code point above 0x10FFFF and an unclosed class: none
  // of them compiles.
  for (const char* text : {"[z-a]", "\\p{NoSuchProperty}", "\\x{110000}", "[a"}) {
    SCOPED_TRACE(text);
    // Four different nonzero words reveal a set that was cleared or partly filled before the
    // refusal.
    TByteSet set{1, 2, 3, 4};
    EXPECT_FALSE(reading::BytesTakenBy(QString::fromUtf8(text), {}, &set));
    EXPECT_EQ(set, (TByteSet{1, 2, 3, 4}));
  }
}

}  // namespace
