// Saving shown records straight from the file, as they are or as an RTF document of their
// lines: the lines against the plain export of the same text, records crossing the edges
// of small buffers, a head of the file passed over, a cancelled save.
#include <gtest/gtest.h>

#include <QDir>
#include <atomic>
#include <thread>

#include "ReadingTestSupport.h"
#include "capture/DeviceText.h"
#include "export/RtfWriter.h"
#include "reading/CaptureScans.h"

using reading::TSaveForm;
using reading::TSaveRun;

namespace {

// One record of a test file and the line an export should show for it.
struct TRecord {
  std::string Stamp;  // with its blank; empty for none
  std::string Line;   // the line's bytes
  std::string End;    // "\r\n", "\n", or "" for a torn last record
  QString Shown;
};

// The bytes of a literal, NULs and all.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

TRecord Ascii(std::string stamp, std::string line, std::string end) {
  const QString shown = QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
  return {std::move(stamp), std::move(line), std::move(end), shown};
}

const std::string kStamp = "05-01-2025 10:00:01 ";
const std::string kMsStamp = "05-01-2025 10:00:01.250 ";

std::vector<TRecord> Mixed() {
  std::vector<TRecord> records = {
      Ascii(kStamp, "12 starts with digits", "\r\n"),
      Ascii(kMsStamp, "{\\rtf1 \\b bold} }{ \\par", "\r\n"),
      Ascii("", "no stamp", "\n"),
      Ascii("", "", "\r\n"),
      Ascii("", "05-01-2025 10:00:01x not a stamp without its blank", "\n"),
      {kStamp, "\xCF\xF0\xE8\xE2\xE5\xF2 \xB9 5 \x88", "\r\n", QString::fromUtf8("Привет № 5 €")},
      Ascii(kMsStamp, Bytes("tab\there, NUL\0 and CR\r inside"), "\n"),
      Ascii(kStamp, "", "\n"),
  };
  // Long records of every length modulo 16 and most modulo 64, so that their stamps and
  // line ends fall on every edge of a small buffer.
  for (int i = 0; i < 70; ++i)
    records.push_back(Ascii(i % 2 == 0 ? kStamp : "",
                            std::string(static_cast<std::size_t>(100 + i), char('a' + i % 26)),
                            i % 3 == 0 ? "\n" : "\r\n"));
  records.push_back(Ascii(kStamp, "torn {last}", ""));
  return records;
}

std::string FileOf(const std::vector<TRecord>& records) {
  std::string bytes;
  for (const TRecord& r : records) bytes += r.Stamp + r.Line + r.End;
  return bytes;
}

struct TSaved {
  bool Ok = false;
  std::string Bytes;
  std::uint64_t Done = 0;
};

TSaved Save(const QString& capture, const QString& target, TSaveRun run, std::size_t buffer) {
  reading::TOpenFailure failure{};
  const auto file = reading::TReadOnlyFile::Open(capture.toStdString(), &failure);
  if (!file) return {};
  run.Path = target;
  reading::TScanControl control;
  TSaved saved;
  saved.Ok = reading::RunSave(*file, buffer, control, run);
  saved.Bytes = ReadFile(target);
  saved.Done = control.Done.load();
  return saved;
}

class SaveTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    Capture = Folder.filePath(QStringLiteral("capture.txt"));
    Target = Folder.filePath(QStringLiteral("saved.rtf"));
  }
  QTemporaryDir Folder;
  QString Capture;
  QString Target;
};

TEST_P(SaveTest, RtfIsTheExportOfTheShownLines) {
  if (!TDeviceTextDecoder().HasCodec()) GTEST_SKIP() << "no Windows-1251 codec here";
  const std::vector<TRecord> records = Mixed();
  WriteFile(Capture, FileOf(records));
  // All, and every third record left out.
  for (const bool all : {true, false}) {
    SCOPED_TRACE(all ? "all records" : "some records");
    TSaveRun run;
    run.Form = TSaveForm::Rtf;
    run.All = all;
    run.Shown.Resize(records.size());
    QStringList lines;
    for (std::size_t r = 0; r < records.size(); ++r) {
      if (!all && r % 3 == 1) continue;
      run.Shown.Set(r);
      lines << records[r].Shown;
    }
    run.Records = records.size();
    run.To = FileOf(records).size();
    const TSaved saved = Save(Capture, Target, run, GetParam());
    ASSERT_TRUE(saved.Ok);
    EXPECT_EQ(saved.Bytes, logexport::RtfDocument(lines));
    EXPECT_EQ(saved.Done, run.To);
  }
}

TEST_P(SaveTest, TheHeadBeforeFromIsPassedOverAndRecordsCountFromThere) {
  const std::string head = "let go of\r\n" + kStamp + "also let go of\n";
  const std::vector<TRecord> records = {Ascii(kStamp, "zero", "\r\n"), Ascii("", "one", "\n"),
                                        Ascii(kMsStamp, "two", "\r\n"), Ascii("", "three", "")};
  WriteFile(Capture, head + FileOf(records));
  TSaveRun run;
  run.All = false;
  run.Shown.Resize(records.size());
  run.Shown.Set(0);
  run.Shown.Set(2);
  run.Shown.Set(3);
  run.From = head.size();
  run.Records = records.size();
  run.To = head.size() + FileOf(records).size();

  run.Form = TSaveForm::Records;
  TSaved saved = Save(Capture, Target, run, GetParam());
  ASSERT_TRUE(saved.Ok);
  EXPECT_EQ(saved.Bytes, kStamp + "zero\r\n" + kMsStamp + "two\r\nthree\r\n");
  EXPECT_EQ(saved.Done, run.To - run.From);

  run.Form = TSaveForm::Rtf;
  saved = Save(Capture, Target, run, GetParam());
  ASSERT_TRUE(saved.Ok);
  EXPECT_EQ(saved.Bytes, logexport::RtfDocument({"zero", "two", "three"}));
  EXPECT_EQ(saved.Done, run.To - run.From);

  // Fewer records than the stretch holds: the save ends with the last asked for.
  run.Records = 3;
  saved = Save(Capture, Target, run, GetParam());
  ASSERT_TRUE(saved.Ok);
  EXPECT_EQ(saved.Bytes, logexport::RtfDocument({"zero", "two"}));
}

THighlightRule Rule(const char* text, bool wholeRow, std::uint32_t rgb, bool regex = false) {
  THighlightRule rule;
  rule.Pattern.Text = QString::fromUtf8(text);
  rule.Pattern.Regex = regex;
  rule.WholeRow = wholeRow;
  rule.Rgb = rgb;
  return rule;
}

// Each line gets the colours the views give its row: colour n of the table is rule n - 1's,
// the first whole-row rule that matches the line's background, the first matches-only rule's
// matches over it. A long line (the record-piece path with small buffers) too.
TEST_P(SaveTest, RtfLinesTakeTheirRulesColours) {
  const std::string longLine = std::string(300, 'x') + " sent " + std::string(200, 'y');
  const std::vector<TRecord> records = {
      Ascii(kStamp, "[TCP] sent 1", "\r\n"),
      Ascii(kMsStamp, "[UDP] got", "\r\n"),
      Ascii("", "nothing here", "\n"),
      Ascii(kStamp, "[TCP] to", "\n"),
      Ascii(kStamp, "10:00:01 in the line", "\r\n"),
      Ascii(kStamp, longLine, "\r\n"),
      Ascii(kStamp, "sent, [UDP] torn", ""),
  };
  WriteFile(Capture, FileOf(records));
  TSaveRun run;
  run.Form = TSaveForm::Rtf;
  run.Records = records.size();
  run.To = FileOf(records).size();
  run.Highlights = {Rule("udp", true, 0xFF0000), Rule("sent|10:00", false, 0x00FF00, true),
                    Rule("tcp", true, 0x0000FF), Rule("in the", true, 0x808080)};
  const TSaved saved = Save(Capture, Target, run, GetParam());
  ASSERT_TRUE(saved.Ok);

  using logexport::AppendRtfLine;
  std::string expected = logexport::RtfHeader({0xFF0000, 0x00FF00, 0x0000FF, 0x808080});
  AppendRtfLine(expected, u"[TCP] sent 1", 3, {{6, 4}}, 2);
  AppendRtfLine(expected, u"[UDP] got", 1, {}, 0);
  AppendRtfLine(expected, u"nothing here", 0, {}, 0);
  AppendRtfLine(expected, u"[TCP] to", 3, {}, 0);
  // The stamp is no part of the line: only the line's own 10:00 is a match.
  AppendRtfLine(expected, u"10:00:01 in the line", 4, {{0, 5}}, 2);
  AppendRtfLine(expected, QString::fromLatin1(longLine), 0, {{301, 4}}, 2);
  AppendRtfLine(expected, u"sent, [UDP] torn", 1, {{0, 4}}, 2);
  expected += logexport::RtfFooter();
  EXPECT_EQ(saved.Bytes, expected);
}

// Rules that can colour nothing (no text, an expression that does not compile) leave the
// document exactly as without rules.
TEST_P(SaveTest, RulesThatCanMatchNothingGiveThePlainDocument) {
  const std::vector<TRecord> records = {Ascii(kStamp, "[TCP] sent (1", "\r\n"),
                                        Ascii("", "", "\n")};
  WriteFile(Capture, FileOf(records));
  TSaveRun run;
  run.Form = TSaveForm::Rtf;
  run.Records = records.size();
  run.To = FileOf(records).size();
  run.Highlights = {Rule("", true, 0xFF0000), Rule("(1", true, 0x00FF00, true)};
  const TSaved saved = Save(Capture, Target, run, GetParam());
  ASSERT_TRUE(saved.Ok);
  EXPECT_EQ(saved.Bytes, logexport::RtfDocument({"[TCP] sent (1", ""}));
}

INSTANTIATE_TEST_SUITE_P(BufferSizes, SaveTest, ::testing::Values(16, 64, 1000, 4u << 20));

TEST(SaveLongLineTest, AnRtfLineIsCutAtItsCapWhateverTheBuffer) {
  QTemporaryDir folder;
  const QString capture = folder.filePath(QStringLiteral("capture.txt"));
  const std::string line = std::string(reading::kMaxRtfLineBytes - 1, 'a') + "b" + "cut off";
  WriteFile(capture, kStamp + line + "\r\nafter\r\n");
  TSaveRun run;
  run.Form = TSaveForm::Rtf;
  run.Records = 2;
  run.To = kStamp.size() + line.size() + 9;
  const std::string expected = logexport::RtfDocument(
      {QString::fromLatin1(line.substr(0, reading::kMaxRtfLineBytes)), QStringLiteral("after")});
  // In pieces, and whole in one buffer.
  for (const std::size_t buffer : {std::size_t{64} << 10, std::size_t{4} << 20}) {
    const TSaved saved = Save(capture, folder.filePath(QStringLiteral("saved.rtf")), run, buffer);
    ASSERT_TRUE(saved.Ok) << buffer;
    EXPECT_TRUE(saved.Bytes == expected)
        << "buffer " << buffer << ": " << saved.Bytes.size() << " bytes, not " << expected.size();
  }
}

TEST(SaveCancelTest, ACancelledRtfSaveLeavesTheTargetAsItWas) {
  QTemporaryDir folder;
  const QString capture = folder.filePath(QStringLiteral("capture.txt"));
  const QString target = folder.filePath(QStringLiteral("target.rtf"));
  std::string bytes;
  for (int i = 0; i < 400000; ++i) bytes += kStamp + "a line of the capture\r\n";
  WriteFile(capture, bytes);
  WriteFile(target, "old content\n");
  reading::TOpenFailure failure{};
  const auto file = reading::TReadOnlyFile::Open(capture.toStdString(), &failure);
  ASSERT_TRUE(file);
  TSaveRun run;
  run.Path = target;
  run.Form = TSaveForm::Rtf;
  run.Records = 400000;
  run.To = bytes.size();
  reading::TScanControl control;
  std::atomic<bool> ok{true}, over{false};
  std::thread save([&] {
    ok = reading::RunSave(*file, 4096, control, run);
    over = true;
  });
  while (control.Done.load() == 0 && !over) std::this_thread::yield();
  control.Cancel = true;
  save.join();
  EXPECT_FALSE(ok);
  EXPECT_LT(control.Done.load(), run.To) << "stopped before the end";
  EXPECT_FALSE(run.Message.isEmpty());
  EXPECT_EQ(ReadFile(target), "old content\n");
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 2);  // no file left behind
}

}  // namespace
