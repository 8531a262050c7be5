// Filter and find against the live view's own matcher: for every record, the line
// column (after a well-formed stamp, else the whole record; no line end) decoded and
// handed to TTextMatcher::Matches. The file mixes ASCII, Cyrillic of both cases with
// Ё/ё and the other Windows-1251 letters, any high byte, NUL bytes, CR inside lines,
// records without a stamp or with a broken one, empty lines, and a torn last record;
// small buffers make records cross buffer edges and take the long-record path.
#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <cstring>
#include <map>

#include "ReadingTestSupport.h"
#include "capture/DeviceText.h"
#include "reading/RecordBits.h"
#include "reading/RecordMatcher.h"

namespace {

// Device text for a Unicode string, through the decoder's own table.
std::string Encode(const QString& text) {
  static const std::map<char16_t, char> bytes = [] {
    std::map<char16_t, char> map;
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      map[DecodeDeviceText(&byte, 1).at(0).unicode()] = byte;
    }
    return map;
  }();
  std::string out;
  for (const QChar c : text) {
    const auto it = bytes.find(c.unicode());
    out += it != bytes.end() ? it->second : '?';
  }
  return out;
}

bool Digit(char c) {
  return c >= '0' && c <= '9';
}

// The length of "DD-MM-YYYY HH:NN:SS " or "DD-MM-YYYY HH:NN:SS.zzz " with a day, month,
// hour, minute and second in range at the record's start; 0 for none.
std::size_t WellFormedStamp(const std::string& r) {
  auto fits = [&](const char* shape) {
    const std::size_t n = std::strlen(shape);
    if (r.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
      if (shape[i] == 'd' ? !Digit(r[i]) : r[i] != shape[i]) return false;
    return true;
  };
  const std::size_t length = fits("dd-dd-dddd dd:dd:dd ")       ? 20
                             : fits("dd-dd-dddd dd:dd:dd.ddd ") ? 24
                                                                : 0;
  if (length == 0) return 0;
  auto number = [&](int at) { return (r[at] - '0') * 10 + (r[at + 1] - '0'); };
  const bool inRange = number(0) >= 1 && number(0) <= 31 && number(3) >= 1 && number(3) <= 12 &&
                       number(11) <= 23 && number(14) <= 59 && number(17) <= 60;
  return inRange ? length : 0;
}

std::string LineColumn(const std::string& record) {
  return record.substr(WellFormedStamp(record));
}

std::string MakeCapture(int records, quint32 seed) {
  QRandomGenerator random(seed);
  const QStringList words = {QStringLiteral("abc"),
                             QStringLiteral("Code"),
                             QStringLiteral("x"),
                             QStringLiteral("xx"),
                             QStringLiteral("привет"),
                             QStringLiteral("ПРИВЕТ"),
                             QStringLiteral("Привет"),
                             QStringLiteral("ёлка"),
                             QStringLiteral("ЁЛКА"),
                             QStringLiteral("Ўў"),
                             QStringLiteral("Іі"),
                             QStringLiteral("Ґґ"),
                             QStringLiteral("Її"),
                             QStringLiteral("Єє"),
                             QStringLiteral("µ"),
                             QStringLiteral("№"),
                             QStringLiteral("€"),
                             QStringLiteral("ks"),
                             QStringLiteral("SK"),
                             QStringLiteral("код"),
                             QStringLiteral("12:30"),
                             QStringLiteral("-2024"),
                             QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"),
                             QStringLiteral("aaa"),
                             QStringLiteral("a"),
                             QStringLiteral("b"),
                             QStringLiteral(" "),
                             QStringLiteral("\t"),
                             QStringLiteral("[:]")};
  std::string out;
  for (int r = 0; r < records; ++r) {
    const int kind = random.bounded(13);
    if (kind < 4)
      out += "12-03-2024 10:" + std::to_string(10 + random.bounded(50)) + ":05 ";
    else if (kind < 6)  // with milliseconds, digits a find may look for in the line too
      out += "12-03-2024 10:" + std::to_string(10 + random.bounded(50)) + ":05." +
             std::to_string(100 + random.bounded(900)) + " ";
    else if (kind == 6)
      out += "32-13-2024 25:61:61 ";  // stamp-like, not well formed
    else if (kind == 7)
      out += "12-03-2024 10:00:00";  // no blank after it
    else if (kind == 8)
      out += "12-03-2024 10:00:00.12 ";  // milliseconds cut short
    else if (kind == 9)
      out += "12-03-2024 10:00:00.123";  // no blank after the milliseconds
    else if (kind == 10)
      out += "12-03-2024 10:00:00.1x3 ";  // not digits
    int pieces = random.bounded(7);
    if (random.bounded(12) == 0) pieces = 0;  // an empty line
    for (int p = 0; p < pieces; ++p) {
      const int what = random.bounded(14);
      if (what >= 12) {
        // Short runs of a few letters, so that near misses of every piece of text turn up.
        for (int k = random.bounded(1, 5); k > 0; --k) out += "abcxksABC"[random.bounded(9)];
      } else if (what < 8)
        out += Encode(words.at(random.bounded(static_cast<int>(words.size()))));
      else if (what == 8)
        out += static_cast<char>(0x80 + random.bounded(128));
      else if (what == 9)
        out += '\0';
      else if (what == 10)
        out += '\r';
      else
        out += ' ';
    }
    out += random.bounded(4) == 0 ? "\n" : "\r\n";
  }
  out += "12-03-2024 11:00:00 torn ёлка";
  return out;
}

const char* const kTexts[] = {"a",
                              "A",
                              "x",
                              "ab",
                              "ёлка",
                              "ЁЛКА",
                              "Ёл",
                              "е",
                              "привет",
                              "ПРИВ",
                              "ўі",
                              "ЎІ",
                              "ґ",
                              "Ґ",
                              "ї",
                              "є",
                              "µ",
                              "Μ",
                              "№",
                              "€",
                              "12",
                              "-2024",
                              "12:30",
                              ":05.",
                              "00.1",
                              " ",
                              "\t",
                              "\r",
                              "a\r",
                              "k",
                              "K",
                              "S",
                              "ſ",
                              "é",
                              "abcdefghijklmnopqrstuvwxyz",
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123",
                              "Z0123",
                              "код ",
                              "aaaa",
                              "b\r"};

const char* const kExpressions[] = {
    "^$", "x*", "^", "$", "^a", "a$", "[^a]", "\\s", "\\s$", "^\\s", "[^\\x00-\\x7f]",
    "\\d{2}:\\d{2}", "ё+", "(?i)ё", "(?=a)b|a", "a\\z", "\\Aa", "a++b", ".", "^.{3}$", "\\r",
    "\\r$", "[а-я]+$", "\\bкод\\b", "\\x00", "a|^$", "(a)\\1", "[\\s\\S]{0,3}$", "\\n", "\\R",
    "\\w+\\s\\w+", "(?m)^b", "[^\\r]$", "^[^a]*$", "ПРИВЕТ|ёлка", "x\\s*$", "(?<!a)b", "^(?:12|ab)",
    "[[:upper:]]{2}", "\\p{Lu}", "^.*$", "Ё", "Z0123$", "(?s)a.b",
    // Each of these would find other lines if run over lines joined by '\n'.
    "(?<=\\n)a", "(?<![\\s\\S])a", "(?-m)^a", "a(?=\\s)", "\\s*+$", "(?>\\s*)$", "b\\Z", "\\R$|x",
    "\\X$|x",
    // Pieces of text every match holds, looked for before the expression runs.
    "ab+c", "a?bc", "ab?c", "x{2}", "xx{0}a", "\\x41BC", "\\x{41}bc", "Co[d]e", "(Co)de", "ёлка$",
    "ПРИВЕТ\\s", "^Ёл", "\\d\\d:30", "\\.", "12:3\\d", "[ab]c", "привет|код", "Ґґ", "ks\\b", "ſk",
    "µ", "-2024$", "[[:alpha:]]bc", "\\Qab\\E",
    // Escapes with a tail that is no plain text, and a repeat that reaches back past \E.
    "\\pLc+", "\\PL\\]?x", "(a)\\g<1>a", "ks\\E?x",
    // A '[' in a class that starts no class name stands for itself; \\c in a class takes the
    // character after it, a ']' too.
    "[a[:]]", "[\\c]d]", "[\\c]d\\[\\W3]}",
    // The start and end of a word in the old spelling: no character of their own.
    "[[:<:]]abc", "x[[:>:]]", "[[:<:]]",
    // Classes and assertions that take the '\n' between joined lines, or an empty end.
    "[^ -~]", "[^a-z]", "\\W", "\\b", "\\B", "\\b$", "\\B$", "\\s*$", "a\\W*$", "(|x)$", "\\b\\s*$",
    "\\B\\s*$", "[^x]?$", "\\D",
    // Runs of single characters, found in the bytes.
    "\\w\\s\\w", ".{3}", "\\pL{2}", "\\S{5}", "[ёЁ]к", "\\N\\r", "к[А-Я]", "\\x{451}",
    "[^\\x00-\\x7f]{2}",
    // Alternations of texts, each found in the bytes, and ones that are not only texts.
    "ab|код", "ёл|x\\d", "a|b|", "[|]|k", "\\||ё", "12|ЁЛКА|\\s\\r",
    // Expressions run on the bytes: characters beyond ASCII and \\x for them mapped to their
    // bytes, groups, look-around, and what stays decoded beside them.
    "(ab|cd)\\d+", "a[^ ]*ка$", "Ёл\\w*", "\\x{451}л|ґ\\b", "\\xb8|\\xe0", "(?<n>к)о",
    "привет(?!x)", "(?<=\\d)ё", "(?:ПРИВ|ЁЛ)[^\\r]+$", "\\Ё", "[[:punct:]]\\W?ё", "\\Gab",
    "[а-я]{2}|ab", "ab\\Kc", "(?>a|ab)c", "^(a|b)*$", "x\\c@", "(*UCP)\\w+ё", "\\w+ё"};

struct TCase {
  TTextPattern Pattern;
};

std::vector<TTextPattern> Patterns() {
  std::vector<TTextPattern> patterns;
  for (const bool matchCase : {false, true}) {
    for (const char* text : kTexts) patterns.push_back({QString::fromUtf8(text), matchCase, false});
    for (const char* expression : kExpressions)
      patterns.push_back({QString::fromUtf8(expression), matchCase, true});
  }
  // A NUL in the pattern itself.
  patterns.push_back({QString(QChar(0)), true, false});
  return patterns;
}

std::vector<std::uint64_t> Expected(const std::vector<TModelRecord>& records,
                                    const TTextPattern& pattern) {
  const TTextMatcher matcher(pattern);
  std::vector<std::uint64_t> matching;
  for (std::size_t r = 0; r < records.size(); ++r) {
    const std::string line = LineColumn(records[r].Bytes);
    if (matcher.Matches(DecodeDeviceText(line.data(), line.size()))) matching.push_back(r);
  }
  return matching;
}

class MatchTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override { EnsureApplication(); }
  void TearDown() override { TCaptureDocument::SetBufferSize(TCaptureDocument::kBufferSize); }
  QTemporaryDir Folder;
};

TEST_P(MatchTest, FilterAndFindAgreeWithTheLineMatcher) {
  TCaptureDocument::SetBufferSize(GetParam());
  const std::string bytes = MakeCapture(1500, 7);
  const QString path = Folder.filePath(QStringLiteral("capture.txt"));
  WriteFile(path, bytes);
  const std::vector<TModelRecord> records = ModelRecords(bytes);
  TCaptureDocument document;
  ASSERT_TRUE(OpenIndexed(document, path));
  ASSERT_EQ(document.RecordCount(), records.size());
  // Each row's line begins where the model's stamp, of either form, ends.
  const std::vector<TCaptureRow> rows = document.ReadRows(0, records.size());
  ASSERT_EQ(rows.size(), records.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    ASSERT_EQ(rows[r].LineStart(), WellFormedStamp(records[r].Bytes)) << "record " << r;
  }

  bool filtered = false, found = false;
  QObject::connect(&document, &TCaptureDocument::filterDone, [&](bool) { filtered = true; });
  QObject::connect(&document, &TCaptureDocument::findDone, [&](bool) { found = true; });
  // A find under a filter counts the records both let through.
  const TTextPattern under{QStringLiteral("a"), false, false};
  const std::vector<std::uint64_t> underExpected = Expected(records, under);
  int nonTrivial = 0;
  for (const TTextPattern& pattern : Patterns()) {
    SCOPED_TRACE((pattern.Regex ? "expression " : "text ") + pattern.Text.toStdString() +
                 (pattern.MatchCase ? " (case)" : ""));
    const std::vector<std::uint64_t> expected = Expected(records, pattern);
    if (!expected.empty() && expected.size() < records.size()) ++nonTrivial;

    filtered = false;
    ASSERT_TRUE(document.SetFilter(pattern));
    ASSERT_TRUE(WaitFor([&] { return filtered; }));
    ASSERT_EQ(document.RowCount(), expected.size());
    for (std::size_t row = 0; row < expected.size(); ++row) {
      ASSERT_EQ(document.RecordOfRow(row), expected[row]) << "row " << row;
      ASSERT_EQ(document.RowOfRecord(expected[row]), row);
    }

    // The same pattern found among the records the filter "a" shows.
    ASSERT_TRUE(document.SetFilter(under));
    filtered = found = false;
    ASSERT_TRUE(document.SetFindPattern(pattern));
    ASSERT_TRUE(WaitFor([&] { return filtered && found; }));
    std::vector<std::uint64_t> both;
    std::set_intersection(expected.begin(), expected.end(), underExpected.begin(),
                          underExpected.end(), std::back_inserter(both));
    ASSERT_TRUE(document.FindCounted());
    EXPECT_EQ(document.FindCount(), both.size());
    std::size_t next = 0;
    for (std::uint64_t row = 0; row < document.RowCount(); ++row) {
      const std::uint64_t record = document.RecordOfRow(row);
      const bool match = next < both.size() && both[next] == record;
      if (match) ++next;
      ASSERT_EQ(document.RowMatchesFind(row), match) << "record " << record;
    }
    ASSERT_TRUE(document.SetFindPattern({}));
  }
  // The mix is not so one-sided that most patterns match everything or nothing.
  EXPECT_GT(nonTrivial, 100);
}

INSTANTIATE_TEST_SUITE_P(BufferSizes, MatchTest, ::testing::Values(48, 200, 4u << 20));

// Which way each expression takes: on the bytes only where its meaning there is sure to be
// the same, and decoded wherever a piece reads characters as the bytes cannot.
TEST(MatchWayTest, ExpressionsRunOnTheBytesOnlyWhereTheyMeanTheSame) {
  using TWay = reading::TRecordMatcher::TWay;
  const struct {
    const char* Expression;
    TWay Way;
  } kCases[] = {
      {"tcp_receive|udp_input", TWay::Texts},
      {"\\d{3}|Ёлка", TWay::Texts},
      {"a|", TWay::ExpressionOnBytes},
      {"(ab|cd)[0-9]+x", TWay::ExpressionOnBytes},
      {"^.*$", TWay::ExpressionOnBytes},
      {"Ошибка\\s+\\d", TWay::ExpressionOnBytes},
      {"\\x{41e}ш(?=\\b)", TWay::ExpressionOnBytes},
      {"[[:alpha:]]+$", TWay::ExpressionOnBytes},
      {"[а-я]+$", TWay::ExpressionDecoded},
      {"\\p{Lu}+$", TWay::ExpressionDecoded},
      {"(?i)ab+$", TWay::ExpressionDecoded},
      {"(*UCP)\\w+$", TWay::ExpressionDecoded},
      {"(a)\\1", TWay::ExpressionDecoded},
      {"\\Qa+\\E", TWay::ExpressionDecoded},
      {"a\\R", TWay::ExpressionDecoded},
      {"\\h+x$", TWay::ExpressionDecoded},
      {"\\101+$", TWay::ExpressionDecoded},
      {"(?#ё)a+$", TWay::ExpressionDecoded},
  };
  for (const auto& c : kCases) {
    for (const bool matchCase : {false, true}) {
      SCOPED_TRACE(std::string(c.Expression) + (matchCase ? " (case)" : ""));
      const TTextMatcher matcher({QString::fromUtf8(c.Expression), matchCase, true});
      ASSERT_TRUE(matcher.IsValid());
      // A build without a byte engine runs every expression decoded.
      const TWay expected =
          c.Way == TWay::ExpressionOnBytes && !reading::TByteExpression::Available()
              ? TWay::ExpressionDecoded
              : c.Way;
      EXPECT_EQ(reading::TRecordMatcher(matcher).Way(), expected);
    }
  }
}

// A line so long that the byte engine gives up on it within its limits is asked the decoded
// way, and comes out as the line matcher has it, whether that one gives up too or not.
TEST(MatchWayTest, ALineTheByteEngineGivesUpOnIsMatchedDecoded) {
  const TTextMatcher matcher({QStringLiteral("(a|b)*c"), true, true});
  for (const std::size_t length : {100u, 5000u, 10000u, 12000u, 20000u, 60000u, 700000u}) {
    SCOPED_TRACE(length);
    const std::string line = "12-03-2024 10:00:05 " + std::string(length, 'a') + "c";
    const bool expected = matcher.Matches(DecodeDeviceText(line.data() + 20, line.size() - 20));
    reading::TRecordMatcher records(matcher);
    EXPECT_EQ(records.MatchRecord(line.data(), line.size()), expected);
    const std::string file = line + "\r\n" + line;
    reading::TRecordBits bits;
    bits.Resize(2);
    ASSERT_EQ(records.ScanRecords(file.data(), file.size(), bits, 0), 2u);
    EXPECT_EQ(bits.Get(0), expected);
    EXPECT_EQ(bits.Get(1), expected);
  }
}

}  // namespace
