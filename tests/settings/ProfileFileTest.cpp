/*
 * Checks how settings are read from and written to a text file of sections and key=value lines. A
 * typical test puts exact bytes on disk with WriteBytes, opens a TProfileFile on them, and
 * compares the values it returns, or the whole file fetched with ReadBytes, with what is expected.
 * Reads pass a default that tells a fallback from a found value. A successful write is checked as
 * raw bytes, through a new lookup, or both. gtest builds a new fixture, and with it a new
 * TTempFolder, for each test; the name hash is set outside the fixture, so the test that swaps it
 * also has to reset it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "TempFolder.h"
#include "settings/ProfileFile.h"
#include "settings/ProfileText.h"

using namespace std::string_literals;

namespace {

class ProfileFileTest : public ::testing::Test {
 protected:
  TTempFolder FFolder;
  // Must stay below FFolder: members are initialised in order of declaration, and this one calls
  // FFolder.Path. It is only a path; no file exists there until a test writes one, which the
  // missing-file test relies on.
  std::string FFile = FFolder.Path("Zelkora.ini");
};

TEST_F(ProfileFileTest, readsWholeNumbersAndFallsBackToTheDefaultOtherwise) {
  struct TCase {
    const char* Text;
    std::int32_t Expected;
  };
  // Equal to none of the parsed results below, so a fallback cannot pass for a number that was
  // read.
  constexpr std::int32_t kDefault = 77;
  // A sign may stand before the digits or before a $ or 0x prefix, and a leading zero does not
  // mean octal: 0010 is 10. Hex may fill all 32 bits and then wraps, so $FFFFFFFF is -1, while
  // $100000000 needs a 33rd bit and gives the default. Decimal stops at the signed limits. The
  // minimum is spelled -2147483647 - 1 because 2147483648 does not fit a 32-bit int.
  const std::vector<TCase> cases = {
      {"12", 12},
      {"-5", -5},
      {"+7", 7},
      {"0010", 10},
      {" 42 ", 42},
      {"\"5\"", 5},
      {"$1F", 31},
      {"0x1f", 31},
      {"0X10", 16},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", kDefault},
      {"-2147483649", kDefault},
      {"$100000000", kDefault},
      {"99999999999999999999999", kDefault},
      {"", kDefault},
      {"true", kDefault},
      {"yes", kDefault},
      {"12abc", kDefault},
      {"1 2", kDefault},
      {"1.5", kDefault},
      {"0x", kDefault},
      {"$", kDefault},
      {"-", kDefault},
      {"$G", kDefault},
      {"- 5", kDefault},
  };
  std::string text = "[N]\n";
  // Each row gets its own key by index, K0=12, K1=-5 and so on, so one file serves the whole table
  // and the read loop can rebuild the names.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    text += "K" + std::to_string(i) + "=" + cases[i].Text + "\n";
  }
  WriteBytes(FFile, text);

  const TProfileFile file(FFile);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(file.ReadInteger("N", "K" + std::to_string(i), kDefault), cases[i].Expected)
        << "value \"" << cases[i].Text << "\"";
  }
  EXPECT_EQ(file.ReadInteger("N", "Absent", kDefault), kDefault);
}

TEST_F(ProfileFileTest, booleansAreNonzeroWholeNumbersWithTheDefaultForAnythingElse) {
  struct TCase {
    const char* Text;
    bool Default;
    bool Expected;
  };
  // Rows with a number pass the default opposite to the expected result, so returning the default
  // would fail them. Rows with a word or nothing expect the default itself; "true" and the empty
  // value are tried with both defaults, which shows that even the word true is not taken as a
  // value.
  const std::vector<TCase> cases = {
      {"true", false, false}, {"true", true, true}, {"yes", false, false}, {"on", true, true},
      {"2", false, true},     {"-1", false, true},  {"0", true, false},    {"$0", true, false},
      {"0x10", false, true},  {"", true, true},     {"", false, false},
  };
  std::string text = "[B]\n";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    text += "K" + std::to_string(i) + "=" + cases[i].Text + "\n";
  }
  WriteBytes(FFile, text);

  const TProfileFile file(FFile);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(file.ReadBool("B", "K" + std::to_string(i), cases[i].Default), cases[i].Expected)
        << "value \"" << cases[i].Text << "\", default " << cases[i].Default;
  }
}

// Blanks go at the line's start, inside the section brackets, around the "=" (a tab too) and at
// the value's end, but the one within "1, 2" stays. The Cyrillic path must come back byte for
// byte.
TEST_F(ProfileFileTest, namesMatchWithoutLetterCaseAndBlanksAreTrimmed) {
  WriteBytes(FFile,
             "[common]\r\n  mainform  =  1, 2  \r\n[ Source ]\r\nwln_driver\t=\t0\r\n"
             "Path = /home/пользователь/log.txt\r\n");
  const TProfileFile file(FFile);
  EXPECT_EQ(file.ReadString("COMMON", "MainForm", "x"), "1, 2");
  EXPECT_FALSE(file.ReadBool("SOURCE", "WLN_DRIVER", true));
  EXPECT_EQ(file.ReadString("source", "PATH", ""), "/home/пользователь/log.txt");
}

TEST_F(ProfileFileTest, linesEndedByALoneCrAreLines) {
  for (const std::string eol : {"\r", "\r\n", "\n"}) {
    // The last line has no line end, so DHCP=0 also checks that the end of the file closes a line.
    WriteBytes(FFile, "[COMMON]" + eol + "AutoFind=1" + eol + "LastFile=/tmp/a b" + eol +
                          "[SOURCE]" + eol + "TCP=1" + eol + "DHCP=0");
    const TProfileFile file(FFile);
    EXPECT_TRUE(file.ReadBool("COMMON", "AutoFind", false));
    EXPECT_EQ(file.ReadString("COMMON", "LastFile", ""), "/tmp/a b");
    EXPECT_TRUE(file.ReadBool("SOURCE", "TCP", false));
    EXPECT_FALSE(file.ReadBool("SOURCE", "DHCP", true));
    // TCP stands only under [SOURCE]. Were that header missed, the key would be found in COMMON
    // and this would return 1.
    EXPECT_EQ(file.ReadString("COMMON", "TCP", "-"), "-");
  }
}

// [a] repeats [A] because letter case is ignored. Repeated sections are not merged: a key that
// only the later one holds is not found.
TEST_F(ProfileFileTest, theFirstOfRepeatedSectionsAndKeysWins) {
  WriteBytes(FFile, "[A]\nk=1\nk=2\n[B]\nk=5\n[a]\nk=3\nj=4\n");
  const TProfileFile file(FFile);
  EXPECT_EQ(file.ReadString("A", "k", "-"), "1");
  EXPECT_EQ(file.ReadString("A", "j", "-"), "-");  // only in the repeated section
  EXPECT_EQ(file.ReadString("B", "k", "-"), "5");
}

// The lookup must compare names, not trust the hash: with every name hashing
// alike, each key still finds its own line, in its own section, the first of repeats.
TEST_F(ProfileFileTest, namesThatShareTheirHashAreStillToldApart) {
  // Gives every name the hash 7, whatever its text. The destructor resets the hash even if the
  // test returns early, so later tests do not run with it. The guard is declared before the file
  // and so outlives it: the same hash holds from opening the file to the last lookup.
  struct THashGuard {
    THashGuard() {
      profile::SetNameHash([](std::uint32_t, std::string_view) { return std::uint32_t{7}; });
    }
    ~THashGuard() { profile::SetNameHash(nullptr); }
  } guard;
  WriteBytes(FFile, "[A]\nk=1\nK=2\nj=3\nkj=4\n[B]\nk=5\n[a]\nk=6\nz=7\n");
  const TProfileFile file(FFile);
  // Section, key, expected value. Every "-" row is a name that a lookup by hash alone would
  // confuse with another: jk with kj, B/j with A/j, z with a key of the first [A], and C with a
  // section that exists.
  const std::vector<std::array<const char*, 3>> reads = {
      {"A", "k", "1"}, {"a", "J", "3"}, {"A", "kj", "4"}, {"A", "jk", "-"},
      {"B", "k", "5"}, {"B", "j", "-"}, {"A", "z", "-"},  {"C", "k", "-"},
  };
  for (const auto& [section, key, expected] : reads) {
    EXPECT_EQ(file.ReadString(section, key, "-"), expected) << section << "/" << key;
  }
}

TEST_F(ProfileFileTest, linesThatAreNotKeyLinesHoldNoValue) {
  const std::vector<std::string> files = {
      "[S]\nk\n",        // no "="
      "[S]\n=1\n",       // no key
      "[S]\n;k=1\n",     // comment
      "[S]\n#k=1\n",     // comment
      "k=1\n[S]\n",      // before any section
      "[S\nk=1\n",       // broken section line
      "[T]\nk=1\n[S]\n"  // another section
  };
  for (const std::string& text : files) {
    WriteBytes(FFile, text);
    const TProfileFile file(FFile);
    EXPECT_EQ(file.ReadString("S", "k", "default"), "default") << text;
  }
}

// Blanks are trimmed before the quotes come off, so those inside the quotes survive. Only a
// matching pair is removed: "x' stays as it is. The first "=" ends the key, so eq=a=b holds a=b.
TEST_F(ProfileFileTest, valuesKeepTheirInnerTextAndLoseOnePairOfQuotes) {
  const std::string longValue(5000, 'v');
  WriteBytes(FFile, "[V]\nq=\"  a b \"\ns='x'\nodd=\"x'\neq=a=b\nlong=" + longValue + "\n");
  const TProfileFile file(FFile);
  EXPECT_EQ(file.ReadString("V", "q", ""), "  a b ");
  EXPECT_EQ(file.ReadString("V", "s", ""), "x");
  EXPECT_EQ(file.ReadString("V", "odd", ""), "\"x'");
  EXPECT_EQ(file.ReadString("V", "eq", ""), "a=b");
  EXPECT_EQ(file.ReadString("V", "long", ""), longValue);
}

TEST_F(ProfileFileTest, aMissingFileReadsAsEmptyAndReadingNeverCreatesIt) {
  const TProfileFile file(FFile);
  EXPECT_EQ(file.ReadString("COMMON", "MainForm", "d"), "d");
  EXPECT_TRUE(file.ReadBool("SOURCE", "DATA_SEND", true));
  EXPECT_FALSE(Exists(FFile));
}

TEST_F(ProfileFileTest, aWriteChangesOnlyTheLineOfItsKey) {
  struct TCase {
    const char* Name;
    // Before and After are std::string because one row has NUL bytes in them, where a plain char
    // pointer would end the text.
    std::string Before;
    const char* Section;
    const char* Key;
    const char* Value;
    std::string After;
  };
  // A replaced line keeps its indentation and key spelling, but all from the key's end to the line
  // end is new: "autofind = 0 ; x" becomes "autofind=1", as "; x" belongs to the old value. A new
  // key goes after the last key line of the first matching section, or right under its header if
  // it has none; a missing section goes to the end of the file. Added lines follow the line ends
  // around them, and a last line without an end gets one first.
  const std::vector<TCase> cases = {
      {"replaced in place, foreign lines kept",
       "; note\n[COMMON]\nX=9\nAutoFind=0\n\n[Other]\nY=1\n", "COMMON", "AutoFind", "1",
       "; note\n[COMMON]\nX=9\nAutoFind=1\n\n[Other]\nY=1\n"},
      {"key spelling and indentation kept", "[common]\n  autofind = 0 ; x\n", "COMMON", "AutoFind",
       "1", "[common]\n  autofind=1\n"},
      {"added after the section's last key, CR LF followed", "[A]\r\nx=1\r\n[B]\r\ny=2\r\n", "A",
       "z", "3", "[A]\r\nx=1\r\nz=3\r\n[B]\r\ny=2\r\n"},
      {"added before blank and comment lines", "[A]\nx=1\n\n; about B\n[B]\n", "A", "y", "2",
       "[A]\nx=1\ny=2\n\n; about B\n[B]\n"},
      {"added under a section without keys", "[A]\n\n[B]\n", "A", "y", "2", "[A]\ny=2\n\n[B]\n"},
      {"missing section appended", "[B]\nz=1\n", "A", "y", "2", "[B]\nz=1\n[A]\ny=2\n"},
      {"no line end after the last key", "[A]\nx=1", "A", "y", "2", "[A]\nx=1\ny=2\n"},
      {"no line end before a new section", "[B]\nz=1", "A", "y", "2", "[B]\nz=1\n[A]\ny=2\n"},
      {"empty file", "", "A", "y", "2", "[A]\ny=2\n"},
      {"byte-order mark kept", "\xEF\xBB\xBF[A]\nx=1\n", "A", "x", "2", "\xEF\xBB\xBF[A]\nx=2\n"},
      {"first of repeated sections gets a new key", "[A]\nk=1\nk=2\n[a]\nj=4\n", "A", "j", "9",
       "[A]\nk=1\nk=2\nj=9\n[a]\nj=4\n"},
      {"first of repeated keys replaced", "[A]\nk=1\nk=2\n", "a", "K", "0", "[A]\nk=0\nk=2\n"},
      {"each line keeps its own line end", "[A]\r\nx=1\ny=2\r\n", "A", "y", "3",
       "[A]\r\nx=1\ny=3\r\n"},
      {"a key line without = is left alone", "[A]\nk\n", "A", "k", "1", "[A]\nk=1\nk\n"},
      {"blanks at the value's edges quoted", "[A]\n", "A", "p", " x ", "[A]\np=\" x \"\n"},
      {"NUL bytes in other lines kept", "[A]\nb=\0x\n"s, "A", "c", "1", "[A]\nb=\0x\nc=1\n"s},
      {"lone CR lines: replaced", "[A]\rx=1\ry=2\r", "A", "y", "3", "[A]\rx=1\ry=3\r"},
      {"lone CR lines: added, CR followed", "[A]\rx=1\r[B]\r", "A", "z", "3",
       "[A]\rx=1\rz=3\r[B]\r"},
      {"lone CR lines: section appended", "[B]\rz=1", "A", "y", "2", "[B]\rz=1\r[A]\ry=2\r"},
      // A lone CR before an empty LF line would read as one CR LF and swallow that line.
      {"lone CR lines: added before an empty LF line", "[A]\rx=1\n\n[B]\n", "A", "y", "2",
       "[A]\rx=1\ny=2\r\n\n[B]\n"},
      {"mixed line ends kept line by line", "[A]\rx=1\r\ny=2\n", "A", "x", "5",
       "[A]\rx=5\r\ny=2\n"},
  };
  for (const TCase& c : cases) {
    WriteBytes(FFile, c.Before);
    TProfileFile file(FFile);
    ASSERT_TRUE(file.WriteString(c.Section, c.Key, c.Value)) << c.Name;
    EXPECT_EQ(ReadBytes(FFile), c.After) << c.Name;
    // A new object reads the value from disk, so nothing the writing object remembers can hide a
    // bad write. It also shows that the quotes put around " x " come off again.
    EXPECT_EQ(TProfileFile(FFile).ReadString(c.Section, c.Key, "-"), c.Value) << c.Name;
  }
}

TEST_F(ProfileFileTest, everyValueWithoutLineBreaksReadsBackAsWritten) {
  // The empty value must come back as "", not as the default "-": a key with nothing after "=" is
  // present for ReadString. A value with quotes of its own has to be stored so that it survives
  // the loss of one pair on reading.
  const std::vector<std::string> values = {"",
                                           " lead",
                                           "trail ",
                                           "\"q\"",
                                           "'s'",
                                           "a=b",
                                           "; not a comment",
                                           "[x]",
                                           "/home/пользователь/журнал.txt",
                                           std::string(5000, 'w')};
  TProfileFile file(FFile);
  for (const std::string& value : values) {
    // The first round creates the file, and each later one replaces the same line, so long and
    // short values follow each other.
    ASSERT_TRUE(file.WriteString("COMMON", "LastFile", value));
    EXPECT_EQ(file.ReadString("COMMON", "LastFile", "-"), value);  // same object: no stale cache
  }
}

// A line break in a value would start a new line, k=j would read back as key k with the value j=1,
// and "A]" would close its header early. The bytes are compared once at the end, which covers all
// the refused calls.
TEST_F(ProfileFileTest, aWriteThatWouldBreakTheFilesLinesIsRefused) {
  const std::string before = "[A]\nk=1\n";
  WriteBytes(FFile, before);
  TProfileFile file(FFile);
  EXPECT_FALSE(file.WriteString("A", "k", "a\nb"));
  EXPECT_FALSE(file.WriteString("A", "k", "a\rb"));
  // The s suffix keeps the NUL and the b in the argument; as a plain literal the value would end
  // at "a" and be accepted.
  EXPECT_FALSE(file.WriteString("A", "k", "a\0b"s));
  EXPECT_FALSE(file.WriteString("A", "k=j", "1"));
  EXPECT_FALSE(file.WriteString("A]", "k", "1"));
  EXPECT_FALSE(file.WriteString("A", "", "1"));
  EXPECT_EQ(ReadBytes(FFile), before);
}

TEST_F(ProfileFileTest, brokenInputReadsAsDefaultsAndStaysIntactAroundAWrite) {
  // A fixed seed makes mt19937 give the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(20240611u);
  std::string binary(64 * 1024, '\0');
  for (char& c : binary) c = static_cast<char>(random() & 0xFF);
  const std::vector<std::pair<const char*, std::string>> files = {
      {"binary", binary},
      {"truncated mid-key", "[COMMON]\nAutoFi"},
      {"NUL bytes in the key line", "[COMMON]\nAutoFind\0=1\n"s},
      {"only a section start", "["},
  };
  for (const auto& [name, bytes] : files) {
    WriteBytes(FFile, bytes);
    TProfileFile file(FFile);
    EXPECT_FALSE(file.ReadBool("COMMON", "AutoFind", false)) << name;
    EXPECT_EQ(file.ReadInteger("COMMON", "AutoFind", 5), 5) << name;
    ASSERT_TRUE(file.WriteString("ZephyrionTest", "Key", "value")) << name;
    // The section is in none of the inputs, so it is added at the end and the old bytes, however
    // broken, must remain as an exact prefix.
    EXPECT_EQ(ReadBytes(FFile).substr(0, bytes.size()), bytes) << name;
    EXPECT_EQ(file.ReadString("ZephyrionTest", "Key", ""), "value") << name;
  }
}

TEST_F(ProfileFileTest, aHugeFileIsReadAndWrittenWhole) {
  // About 40 MB: two million keys ahead of the one asked for, then a 1 MB value.
  std::string text = "[COMMON]\nAutoFind=0\n[SOURCE]\n";
  // 44,040,192 bytes, more than the text needs, so the appends below do not reallocate.
  text.reserve(42u << 20);
  char line[32];
  for (int i = 0; i < 2000000; ++i) {
    // A line is 14 characters, such as KEY00000001=1 and its line end, and fits the buffer. The
    // value is the lowest bit of the index, so odd keys read as true, among them key01234567
    // below.
    std::snprintf(line, sizeof line, "KEY%08d=%d\n", i, i & 1);
    text += line;
  }
  text += "TCP=1\nBig=" + std::string(1 << 20, 'b') + "\n";
  WriteBytes(FFile, text);

  TProfileFile file(FFile);
  EXPECT_TRUE(file.ReadBool("SOURCE", "TCP", false));
  EXPECT_TRUE(file.ReadBool("SOURCE", "key01234567", false));
  EXPECT_EQ(file.ReadString("SOURCE", "Big", "").size(), 1u << 20);
  ASSERT_TRUE(file.WriteBool("COMMON", "AutoFind", true));
  const std::string after = ReadBytes(FFile);
  EXPECT_EQ(after.size(), text.size());
  EXPECT_EQ(after.substr(0, 20), "[COMMON]\nAutoFind=1\n");
  EXPECT_EQ(after.substr(20), text.substr(20));
  EXPECT_TRUE(file.ReadBool("COMMON", "AutoFind", false));
}

}  // namespace
