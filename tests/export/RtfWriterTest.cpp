#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "export/RtfWriter.h"

namespace fs = std::filesystem;
using logexport::RtfDocument;
using logexport::WriteRtf;

namespace {

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads an RTF file with unrtf, an RTF reader of its own, and returns its paragraphs.
// The output tags (unrtf/lines.conf) mark what plain text cannot show: "@@U<n>;" is a
// UTF-16 unit, "@@P;" a paragraph end, "@@T;" a space of a tab, which unrtf expands to
// the next 8-column stop and ends with a newline. Test lines therefore hold no "@@" and
// no double spaces (unrtf folds those).
std::optional<QStringList> ReadWithUnrtf(const fs::path& path) {
  QProcess unrtf;
  unrtf.start("unrtf", {"--quiet", "-P", ZV_UNRTF_TAGS_DIR, "-t", "lines",
                        QString::fromStdString(path.string())});
  if (!unrtf.waitForFinished(30000) || unrtf.exitCode() != 0) return std::nullopt;
  QString text = QString::fromLatin1(unrtf.readAllStandardOutput());
  const qsizetype body = text.indexOf("@@B;");
  if (body < 0) return std::nullopt;
  text = text.mid(body + 4);
  text.replace(QRegularExpression("(@@T;)+\n"), "\t");
  text.remove('\n');
  QString decoded;
  static const QRegularExpression unit("@@U(\\d+);");
  qsizetype at = 0;
  for (auto it = unit.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    decoded += text.mid(at, m.capturedStart() - at);
    decoded += QChar(static_cast<char16_t>(m.captured(1).toUInt()));
    at = m.capturedEnd();
  }
  decoded += text.mid(at);
  QStringList lines = decoded.split("@@P;");
  if (lines.isEmpty() || !lines.last().isEmpty())
    return std::nullopt;  // each line ends a paragraph
  lines.removeLast();
  return lines;
}

bool HaveUnrtf() {
  QProcess probe;
  probe.start("unrtf", {"--version"});
  return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit;
}

// The document's group structure: it opens with "{\rtf1", its header groups close, and
// from the first line on every brace of the text is escaped, so that the body stays at
// depth 1 until the one closing brace at the very end.
void ExpectSoundStructure(const std::string& doc) {
  ASSERT_TRUE(doc.starts_with("{\\rtf1")) << doc.substr(0, 40);
  const std::size_t body = doc.find("\\fs16\r\n");
  ASSERT_NE(body, std::string::npos);
  int depth = 0;
  std::size_t closedAt = std::string::npos;
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(doc[i]);
    ASSERT_LT(c, 0x80) << "RTF is 7-bit text; byte " << i;
    if (c == '\\') {
      ++i;  // the escaped character or the control word's first letter
    } else if (c == '{') {
      ASSERT_LT(i, body) << "unescaped '{' in the body at " << i;
      ++depth;
    } else if (c == '}') {
      ASSERT_GT(depth, 0) << "unbalanced '}' at " << i;
      if (--depth == 0) closedAt = i;
    }
  }
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(closedAt, doc.rfind('}')) << "the document group closes only at its end";
  EXPECT_EQ(doc.substr(doc.rfind('}')), "}\r\n");
}

class RtfWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zrtf-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    FTemp = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(FTemp, ec);
  }
  fs::path FTemp;
};

const QStringList kLog = {
    QString::fromUtf8("Устройство подключено"),
    "a\\b {c} \\{d\\} }{",
    "{\\rtf1 \\b bold}",
    "\\par \\'41\\u65? \\line{\\*\\ignored}",
    "<b>bold</b> &amp; <script>alert(1)</script>",
    "",
    "col1\tcol2",
    "123 starts with digits",
    QString::fromUtf8("Ёё №€ “quotes” – ünïcode 中文 😀"),
    " leading and trailing ",
    "CHANGE_DEBUG:TCP=ON",
};

TEST_F(RtfWriterTest, exportReadsBackLineForLineInAnRtfReader) {
  if (!HaveUnrtf()) GTEST_SKIP() << "unrtf is not installed";
  const fs::path path = FTemp / "log.txt";  // the extension does not matter
  std::string error;
  ASSERT_TRUE(WriteRtf(path.string(), kLog, &error)) << error;
  const auto lines = ReadWithUnrtf(path);
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(*lines, kLog);
}

TEST_F(RtfWriterTest, documentHasTheLogViewsHeaderAndSoundGroups) {
  const std::string doc = RtfDocument(kLog);
  ExpectSoundStructure(doc);
  const std::string header = doc.substr(0, doc.find("\\fs16") + 5);
  for (const char* word :
       {"\\ansi", "\\ansicpg1251", "\\deff0", "\\fcharset204 Tahoma;", "\\uc1", "\\f0", "\\fs16"})
    EXPECT_NE(header.find(word), std::string::npos) << word;
  EXPECT_EQ(RtfDocument({}).find("\\par\r\n"), std::string::npos) << "no lines, no paragraphs";
}

TEST_F(RtfWriterTest, noLineCanBreakOutOfTheText) {
  // Lines made of everything RTF gives a meaning, in random order: whatever they hold,
  // the document keeps its one group and its 7-bit text.
  const std::u16string pool =
      u"\\{}*'?0123456789abcdefuparline \t\r\n\x01\x7F\x80\u0416\u00E9\U0001F600";
  std::mt19937 random(1251);
  QStringList lines;
  for (int i = 0; i < 2000; ++i) {
    QString line;
    for (std::size_t n = random() % 24; n > 0; --n) line += QChar(pool[random() % pool.size()]);
    lines << line;
  }
  ExpectSoundStructure(RtfDocument(lines));
}

// What an RTF reader shows of each line's backgrounds, through unrtf's HTML: each stretch
// with a background as "[#rrggbb:text]", the rest as it is. The lines hold no markup of
// HTML's own.
std::optional<QStringList> BackgroundsWithUnrtf(const fs::path& path) {
  QProcess unrtf;
  unrtf.start("unrtf", {"--quiet", "--html", QString::fromStdString(path.string())});
  if (!unrtf.waitForFinished(30000) || unrtf.exitCode() != 0) return std::nullopt;
  QString html = QString::fromUtf8(unrtf.readAllStandardOutput());
  const qsizetype body = html.indexOf("<body>");
  if (body < 0) return std::nullopt;
  html = html.mid(body + 6);
  html.remove('\n');
  static const QRegularExpression span("<span style=\"background:(#[0-9a-f]{6})\">([^<]*)</span>");
  html.replace(span, "[\\1:\\2]");
  html.replace(QRegularExpression("<br>"), "\n");
  html.remove(QRegularExpression("<[^>]*>"));
  // A stretch the reader cut in two where a group ended is one stretch.
  static const QRegularExpression cut("\\[(#[0-9a-f]{6}):([^\\]]*)\\]\\[\\1:");
  while (html.contains(cut)) html.replace(cut, "[\\1:\\2");
  QStringList lines = html.split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

TEST_F(RtfWriterTest, aLineAndItsStretchesReadBackWithTheirBackgrounds) {
  if (!HaveUnrtf()) GTEST_SKIP() << "unrtf is not installed";
  using logexport::AppendRtfLine;
  std::string doc = logexport::RtfHeader({0xFFC80A, 0x0A141E});
  AppendRtfLine(doc, QStringLiteral("plain"));
  AppendRtfLine(doc, u"row span after", 1, {{4, 4}}, 2);
  AppendRtfLine(doc, u"12 digits first", 2, {}, 0);
  AppendRtfLine(doc, u"ab ab ab", 0, {{0, 2}, {6, 2}, {6, 9}}, 1);
  AppendRtfLine(doc, u"a stretch past the end", 0, {{18, 10}}, 2);  // " end"
  AppendRtfLine(doc, u"no colour for the stretches", 1, {{0, 2}}, 0);
  doc += logexport::RtfFooter();
  const fs::path path = FTemp / "coloured.rtf";
  std::ofstream(path, std::ios::binary) << doc;
  const auto lines = BackgroundsWithUnrtf(path);
  ASSERT_TRUE(lines.has_value());
  const QStringList expected = {"plain",
                                "[#ffc80a:row ][#0a141e:span][#ffc80a: after]",
                                "[#0a141e:12 digits first]",
                                "[#ffc80a:ab] ab [#ffc80a:ab]",
                                "a stretch past the[#0a141e: end]",
                                "[#ffc80a:no colour for the stretches]"};
  EXPECT_EQ(lines->join('\n').toStdString(), expected.join('\n').toStdString());
}

// Coloured or not, a line's text reads back as it was, whatever it holds.
TEST_F(RtfWriterTest, colouredLinesReadBackLineForLine) {
  if (!HaveUnrtf()) GTEST_SKIP() << "unrtf is not installed";
  std::string doc = logexport::RtfHeader({0xFF0000, 0x00FF00});
  for (qsizetype i = 0; i < kLog.size(); ++i) {
    const int n = static_cast<int>(kLog[i].size());
    logexport::AppendRtfLine(doc, kLog[i], static_cast<int>(i % 3), {{1, n / 2}, {n - 2, 1}},
                             i % 2 == 0 ? 2 : 0);
  }
  doc += logexport::RtfFooter();
  const fs::path path = FTemp / "coloured.rtf";
  std::ofstream(path, std::ios::binary) << doc;
  const auto lines = ReadWithUnrtf(path);
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(*lines, kLog);
}

TEST_F(RtfWriterTest, noColoursNoColourTableAndTheLinesAsBefore) {
  EXPECT_EQ(logexport::RtfHeader({}), logexport::RtfHeader());
  EXPECT_EQ(logexport::RtfHeader().find("colortbl"), std::string::npos);
  for (const QString& line : kLog) {
    std::string plain, coloured;
    logexport::AppendRtfLine(plain, line);
    logexport::AppendRtfLine(coloured, line, 0, {{0, 3}}, 0);
    EXPECT_EQ(coloured, plain);
  }
}

TEST_F(RtfWriterTest, charactersAreWrittenWithTheirWindows1251Fallback) {
  const std::pair<const char*, const char*> cases[] = {
      {"У", "\\u1059\\'d3"}, {"ё", "\\u1105\\'b8"},        {"€", "\\u8364\\'88"},
      {"é", "\\u233\\'3f"},  {"中", "\\u20013\\'3f"},      {"😀", "\\u-10179\\'3f\\u-8704\\'3f"},
      {"\t", "\\tab "},      {"a\x01\x7F\x1b[0m", "a[0m"},  // controls dropped
  };
  for (const auto& [text, expected] : cases) {
    const std::string doc = RtfDocument({QString::fromUtf8(text)});
    EXPECT_NE(doc.find(std::string("\r\n") + expected + "\\par\r\n"), std::string::npos)
        << text << " -> " << doc;
  }
}

TEST_F(RtfWriterTest, everyWindows1251CharacterFallsBackToItsOwnByte) {
  QStringDecoder decoder("windows-1251");
  ASSERT_TRUE(decoder.isValid());
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const char raw = static_cast<char>(byte);
    const QString character = decoder.decode(QByteArrayView(&raw, 1));
    ASSERT_EQ(character.size(), 1);
    const char16_t c = character[0].unicode();
    if (c == 0xFFFD || (c >= 0x80 && c < 0xA0)) continue;  // unassigned: 0x98
    char expected[8];
    std::snprintf(expected, sizeof expected, "\\'%02x", byte);
    EXPECT_NE(RtfDocument({character}).find(expected), std::string::npos)
        << "byte " << byte << " is U+" << std::hex << unsigned(c);
  }
}

TEST_F(RtfWriterTest, exportReplacesAnExistingFile) {
  const fs::path path = FTemp / "log.rtf";
  std::ofstream(path) << std::string(100000, 'x');
  ASSERT_TRUE(WriteRtf(path.string(), {"one", "two"}, nullptr));
  EXPECT_EQ(ReadAll(path), RtfDocument({"one", "two"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(FTemp), fs::directory_iterator()), 1)
      << "nothing left beside it";
}

TEST_F(RtfWriterTest, failedExportReportsWhyAndLeavesTheOldFile) {
  const fs::path path = FTemp / "log.rtf";
  std::ofstream(path) << "old";

  // A size limit makes the write itself fail, whatever the user's rights (tests may run
  // as root, for whom a read-only folder is no obstacle).
  QStringList big;
  for (int i = 0; i < 1000; ++i) big << QString("line %1 of a long log").arg(i);
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &saved);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  const rlimit small{4096, limit.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &small);
  std::string error;
  const bool written = WriteRtf(path.string(), big, &error);
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ::sigaction(SIGXFSZ, &saved, nullptr);

  EXPECT_FALSE(written);
  EXPECT_NE(error.find(path.string()), std::string::npos) << error;
  EXPECT_EQ(ReadAll(path), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(FTemp), fs::directory_iterator()), 1)
      << "the partial file is removed";

  const std::pair<std::string, const char*> unwritable[] = {
      {(FTemp / "missing" / "log.rtf").string(), "missing folder"},
      {FTemp.string(), "a folder"},
      {"", "no name"},
  };
  for (const auto& [target, what] : unwritable) {
    error.clear();
    EXPECT_FALSE(WriteRtf(target, kLog, &error)) << what;
    EXPECT_FALSE(error.empty()) << what;
  }
}

}  // namespace
