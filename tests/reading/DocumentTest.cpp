// The document as the viewer uses it: opening and its errors, the time search, saving
// the shown records and following a file that grows, shrinks or is replaced.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <tuple>

#include "NotAFile.h"
#include "ReadingTestSupport.h"
#include "reading/RecordScan.h"

namespace {

// The bytes of a literal, NULs and all.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  // N counts the literal's closing NUL, hence N - 1. Building the string from the pointer alone
  // would stop at the first NUL inside.
  return std::string(text, N - 1);
}

// "DD-01-2025 HH:NN:SS " or, with `ms`, "DD-01-2025 HH:NN:SS.zzz ".
std::string Stamp(int day, int hour, int minute, int second, int ms = -1) {
  // Stamp(1, 10, 0, 0) gives "01-01-2025 10:00:00 ", and 7 as `ms` adds ".007" before the space. A
  // negative `ms` leaves the milliseconds out.
  char text[40];
  const int n =
      std::snprintf(text, sizeof text, "%02d-01-2025 %02d:%02d:%02d", day, hour, minute, second);
  if (ms >= 0) std::snprintf(text + n, sizeof text - n, ".%03d", ms);
  return std::string(text) + " ";
}

// What a signal carried, each time it came.
template <typename... TArgs>
struct TSpy {
  std::vector<std::tuple<TArgs...>> Calls;
  template <typename TSignal>
  TSpy(TCaptureDocument* document, TSignal signal) {
    // The lambda keeps this spy's address and the connection has no receiver to end it, so the spy
    // must not be moved or copied and has to live as long as signals may come.
    QObject::connect(document, signal, [this](TArgs... args) { Calls.emplace_back(args...); });
  }
  std::size_t count() const { return Calls.size(); }
};

class DocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    Path = Folder.filePath(QStringLiteral("capture.txt"));
  }
  // The buffer size is static, shared by all documents, so a test that made it small would
  // otherwise pass it on to the next ones.
  void TearDown() override { TCaptureDocument::SetBufferSize(TCaptureDocument::kBufferSize); }
  // Reads the shown rows, not all records, so under a filter this gives the matches only.
  // LineStart() cuts off the stamp; the limit of a million is beyond any row count asked for here.
  std::vector<std::string> Lines(TCaptureDocument& document) {
    std::vector<std::string> lines;
    for (const TCaptureRow& row : document.ReadRows(0, 1000000))
      lines.push_back(row.Bytes.substr(row.LineStart()));
    return lines;
  }
  QTemporaryDir Folder;
  QString Path;
};

TEST_F(DocumentTest, OpenRefusesWhatIsNoFileAndSaysWhyInRussian) {
  TCaptureDocument document;
  QString error;
  EXPECT_FALSE(document.Open(Folder.filePath(QStringLiteral("missing.txt")), &error));
  EXPECT_TRUE(error.startsWith(QStringLiteral("Файл не найден: "))) << error.toStdString();
  EXPECT_FALSE(document.Open(Folder.path(), &error));
  EXPECT_TRUE(error.startsWith(QStringLiteral("Это папка, а не файл: "))) << error.toStdString();
  EXPECT_FALSE(document.Open(NotARegularFile(), &error));
  EXPECT_TRUE(error.startsWith(QStringLiteral("Это не обычный файл: "))) << error.toStdString();

  // A file without the right to read it, where the system keeps us out (not as root).
  const QString locked = Folder.filePath(QStringLiteral("locked.txt"));
  WriteFile(locked, "a\n");
  QFile::setPermissions(locked, QFileDevice::WriteOwner);
  // The probe tells whether the permissions bind this process at all. Where they do not, the file
  // opens and there is no refusal to check.
  QFile probe(locked);
  if (!probe.open(QIODevice::ReadOnly)) {
    EXPECT_FALSE(document.Open(locked, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Нет права читать файл: "))) << error.toStdString();
  }
}

TEST_F(DocumentTest, EmptyAndForeignFilesOpenAsTheyAre) {
  TCaptureDocument document;
  WriteFile(Path, "");
  ASSERT_TRUE(OpenIndexed(document, Path));
  EXPECT_EQ(document.RecordCount(), 0u);
  EXPECT_TRUE(document.ReadRows(0, 10).empty());
  // With no rows the answer is 0 for any key: the row count stands for "nothing at or after".
  EXPECT_EQ(document.RowAtOrAfter(20250101000000), 0u);

  // A binary file: one record per LF, no stamps, the first bytes of a long record.
  std::string binary(300000, '\x01');
  binary[5] = '\0';
  // The line feed parts the file into records of 200000 and 99999 bytes, the second starting at
  // 200001. ReadRows hands out no more than kMaxRowBytes of each.
  binary[200000] = '\n';
  WriteFile(Path, binary);
  ASSERT_TRUE(OpenIndexed(document, Path));
  ASSERT_EQ(document.RecordCount(), 2u);
  const std::vector<TCaptureRow> rows = document.ReadRows(0, 2);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[0].HasStamp());
  // Compared inside EXPECT_TRUE, so a mismatch does not print the binary bytes.
  EXPECT_TRUE(rows[0].Bytes == binary.substr(0, TCaptureDocument::kMaxRowBytes));
  EXPECT_TRUE(rows[1].Bytes == binary.substr(200001, TCaptureDocument::kMaxRowBytes));
}

TEST_F(DocumentTest, TimeSearchFindsTheFirstRecordAtOrAfterAStamp) {
  // 1000 records two seconds apart, every 7th without a stamp, a stretch of 150
  // unstamped records in the middle; every other stamp carries milliseconds.
  std::string bytes;
  std::vector<std::int64_t> keys;  // -1 for none
  for (int i = 0; i < 1000; ++i) {
    // Record i is stamped 2 * i seconds after midnight, so the last one, 999, has 00:33:18. Odd
    // records add i * 137 % 1000 milliseconds: record 1 is 00:00:02.137 and record 999 is
    // 00:33:18.863.
    const int t = 2 * i;
    // The stretch covers 00:13:20 to 00:18:18. A probe at 00:14:00 lands inside it, where the
    // search meets no stamp nearby, and must come out at record 550, stamped 00:18:20.
    if (i % 7 == 3 || (i >= 400 && i < 550)) {
      bytes += "no stamp here\r\n";
      keys.push_back(-1);
      continue;
    }
    const std::string stamp =
        Stamp(1 + t / 86400, t / 3600 % 24, t / 60 % 60, t % 60, i % 2 ? i * 137 % 1000 : -1);
    bytes += stamp + "line\r\n";
    // The key is taken without the space that ends the stamp. Keys read as year, month, day, hour,
    // minute, second and three digits of milliseconds, so comparing the numbers compares the
    // times.
    keys.push_back(TCaptureDocument::StampKey(stamp.data(), stamp.size() - 1));
  }
  WriteFile(Path, bytes);
  TCaptureDocument document;
  ASSERT_TRUE(OpenIndexed(document, Path));
  // A plain scan from the top serves as the reference. Unstamped records hold -1, which is below
  // every probe, so they are passed over; if no record is left the row count is returned.
  auto expected = [&](std::int64_t key, const std::vector<std::uint64_t>& shown) {
    for (std::size_t row = 0; row < shown.size(); ++row)
      if (keys[shown[row]] >= key) return static_cast<std::uint64_t>(row);
    return static_cast<std::uint64_t>(shown.size());
  };
  std::vector<std::uint64_t> all(1000);
  for (std::uint64_t i = 0; i < 1000; ++i) all[i] = i;
  // Keys to the millisecond: between the stamps, on them, and inside a second whose
  // record carries milliseconds.
  const std::int64_t probes[] = {
      20240101000000000, 20250101000000000, 20250101000001000, 20250101000002000,
      20250101000002137, 20250101000002138, 20250101000500000, 20250101001001000,
      20250101001000000, 20250101001400000, 20250101003318000, 20250101003318999,
      20250101003400000, 20260101000000000};
  for (const std::int64_t key : probes)
    EXPECT_EQ(document.RowAtOrAfter(key), expected(key, all)) << key;

  // Under a filter that shows every third record.
  WriteFile(Path, "");
  std::string marked;
  std::vector<std::uint64_t> shown;
  for (std::size_t i = 0, at = 0; i < 1000; ++i) {
    const std::size_t end = bytes.find('\n', at);
    // `end` is at the LF and the CR stands before it, so end - at - 1 leaves both out and the mark
    // lands inside the record. The stamps stay as they were, so `keys` still holds.
    std::string record = bytes.substr(at, end - at - 1);
    if (i % 3 == 0) {
      record += " mark";
      shown.push_back(i);
    }
    marked += record + "\r\n";
    at = end + 1;
  }
  WriteFile(Path, marked);
  ASSERT_TRUE(OpenIndexed(document, Path));
  bool filtered = false;
  // Connected before the filter is set, so its end cannot be missed. The rows are compared only
  // after that signal, since the filter runs as a task of its own.
  QObject::connect(&document, &TCaptureDocument::filterDone, [&](bool) { filtered = true; });
  ASSERT_TRUE(document.SetFilter({QStringLiteral("mark"), false, false}));
  ASSERT_TRUE(WaitFor([&] { return filtered; }));
  ASSERT_EQ(document.RowCount(), shown.size());
  // The answer is a row among the shown ones, not a record number: for 00:14:00 the first shown
  // record with a stamp is 552, which is row 184.
  for (const std::int64_t key : probes)
    EXPECT_EQ(document.RowAtOrAfter(key), expected(key, shown)) << key;
}

// A time as the user types it for the time search: the rows' own form, with or without
// milliseconds, or a time alone on the current record's day; anything else is refused.
TEST(TypedTimeTest, aTimeIsReadAsTheRowsShowItOrNotAtAll) {
  // Date is the day lent to a time typed alone, and Key is -1 where the text is refused.
  // "00:15:00" with "17-12-2026" gives 20261217001500000, but with an empty day there is nothing
  // to complete it and it gives -1. Space around the text is let through; milliseconds need all
  // three digits.
  struct TCase {
    const char* Text;
    const char* Date;
    std::int64_t Key;
  };
  for (const TCase& c : std::vector<TCase>{
           {"01-01-2027 00:15:00", "", 20270101001500000},
           {"01-01-2027 00:15:00.007", "", 20270101001500007},
           {"  31-12-2026 23:59:59.999\t", "", 20261231235959999},
           {"00:15:00", "17-12-2026", 20261217001500000},
           {"00:15:00.5", "17-12-2026", -1},
           {"00:15:00.500", "17-12-2026", 20261217001500500},
           {"00:15:00", "", -1},
           {"29-02-2028 12:00:00", "", 20280229120000000},
           {"29-02-2027 12:00:00", "", -1},
           {"31-04-2027 12:00:00", "", -1},
           {"01-13-2027 00:00:00", "", -1},
           {"01-01-2027 24:00:00", "", -1},
           {"01-01-2027 00:15", "", -1},
           {"01-01-2027 00:15:00,250", "", -1},
           {"01-01-2027 00:15:00.25x", "", -1},
           {"01-01-2027T00:15:00", "", -1},
           {"2027-01-01 00:15:00", "", -1},
           {"", "", -1},
       }) {
    EXPECT_EQ(reading::TypedTimeKey(c.Text, c.Date), c.Key) << '"' << c.Text << '"';
  }
}

TEST_F(DocumentTest, FindStepsThroughTheShownMatchesAndWraps) {
  // The matches are rows 0, 2 and 4, found by "HIT" although the file has lower case. Row 5 has no
  // line end and is a row all the same.
  WriteFile(Path, "a hit\nb\nc hit\nd\ne hit\r\nf");
  TCaptureDocument document;
  ASSERT_TRUE(OpenIndexed(document, Path));
  bool found = false;
  QObject::connect(&document, &TCaptureDocument::findDone, [&](bool) { found = true; });
  ASSERT_TRUE(document.SetFindPattern({QStringLiteral("HIT"), false, false}));
  EXPECT_EQ(document.NextFindRow(0, true), -1);  // not counted yet
  ASSERT_TRUE(WaitFor([&] { return found; }));
  EXPECT_EQ(document.FindCount(), 3u);
  // The row given is itself not a candidate: from 0, a match, the next is 2. Past the last match
  // the search goes round, from 4 or 5 to 0, and backwards from 0 to 4.
  EXPECT_EQ(document.NextFindRow(0, true), 2);
  EXPECT_EQ(document.NextFindRow(2, true), 4);
  EXPECT_EQ(document.NextFindRow(4, true), 0);
  EXPECT_EQ(document.NextFindRow(5, true), 0);
  EXPECT_EQ(document.NextFindRow(0, false), 4);
  EXPECT_EQ(document.NextFindRow(3, false), 2);
  // A pattern that does not compile is refused and the one before stays with its count. An empty
  // pattern is accepted and ends the search.
  EXPECT_FALSE(document.SetFindPattern({QStringLiteral("(unclosed"), false, true}));
  EXPECT_EQ(document.FindCount(), 3u);
  ASSERT_TRUE(document.SetFindPattern({}));
  EXPECT_FALSE(document.FindCounted());
  EXPECT_EQ(document.NextFindRow(0, true), -1);
}

TEST_F(DocumentTest, SavedRecordsAreTheShownOnesByteForByte) {
  // Mixes CR LF and bare LF, an empty record, a NUL inside a record and a last record without a
  // line end.
  const std::string withNul =
      Bytes("keep one\r\ndrop\nkeep two\n\r\nkeep\0three\r\ndrop\r\nkeep torn");
  WriteFile(Path, withNul);
  TCaptureDocument document;
  ASSERT_TRUE(OpenIndexed(document, Path));
  TSpy<bool, QString> saved(&document, &TCaptureDocument::saveDone);
  const QString all = Folder.filePath(QStringLiteral("all.txt"));
  document.SaveShown(all);
  ASSERT_TRUE(WaitFor([&] { return saved.count() == 1; }));
  EXPECT_TRUE(std::get<0>(saved.Calls[0])) << std::get<1>(saved.Calls[0]).toStdString();
  // Each record keeps the line end it had, the bare LF ones too. Only the torn last record gains
  // one, CR LF, so that the saved file ends in a whole record.
  EXPECT_EQ(ReadFile(all), withNul + "\r\n");

  bool filtered = false;
  QObject::connect(&document, &TCaptureDocument::filterDone, [&](bool) { filtered = true; });
  ASSERT_TRUE(document.SetFilter({QStringLiteral("keep"), true, false}));
  ASSERT_TRUE(WaitFor([&] { return filtered; }));
  const QString some = Folder.filePath(QStringLiteral("some.txt"));
  document.SaveShown(some);
  ASSERT_TRUE(WaitFor([&] { return saved.count() == 2; }));
  EXPECT_TRUE(std::get<0>(saved.Calls[1]));
  EXPECT_EQ(ReadFile(some), Bytes("keep one\r\nkeep two\nkeep\0three\r\nkeep torn\r\n"));
}

TEST_F(DocumentTest, CancelledSaveLeavesTheTargetAsItWas) {
  // Small reads split the capture of about 17 MB into some thousands of steps, so that the cancel
  // comes while the save is still at work.
  TCaptureDocument::SetBufferSize(4096);
  std::string bytes;
  for (int i = 0; i < 400000; ++i) bytes += Stamp(1, 10, 0, 0) + "a line of the capture\r\n";
  WriteFile(Path, bytes);
  const QString target = Folder.filePath(QStringLiteral("target.txt"));
  WriteFile(target, "old content\n");
  TCaptureDocument document;
  ASSERT_TRUE(OpenIndexed(document, Path));
  TSpy<bool, QString> saved(&document, &TCaptureDocument::saveDone);
  document.SaveShown(target);
  EXPECT_EQ(document.Task(), TCaptureDocument::TTask::Save);
  document.CancelTask();
  // A cancelled save reports its end as well, with false, so whoever waits for saveDone is
  // released on this path too.
  ASSERT_TRUE(WaitFor([&] { return saved.count() == 1; }));
  EXPECT_FALSE(std::get<0>(saved.Calls[0]));
  EXPECT_EQ(ReadFile(target), "old content\n");
  // The two are the capture and the target; a partial copy left over would be a third.
  EXPECT_EQ(QDir(Folder.path()).entryList(QDir::Files).size(), 2);  // no file left behind
  EXPECT_EQ(document.Task(), TCaptureDocument::TTask::None);
}

TEST_F(DocumentTest, CancelledFilterKeepsTheFilterBefore) {
  TCaptureDocument::SetBufferSize(4096);
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes += Stamp(1, 10, 0, 0) + (i % 2 ? "odd\r\n" : "even\r\n");
  WriteFile(Path, bytes);
  TCaptureDocument document;
  ASSERT_TRUE(OpenIndexed(document, Path));
  TSpy<bool> filtered(&document, &TCaptureDocument::filterDone);
  ASSERT_TRUE(document.SetFilter({QStringLiteral("odd"), false, false}));
  ASSERT_TRUE(WaitFor([&] { return filtered.count() == 1; }));
  ASSERT_EQ(document.RowCount(), 100000u);
  ASSERT_TRUE(document.SetFilter({QStringLiteral("nothing"), false, false}));
  document.CancelTask();
  // A cancelled filter also reports its end, and here the flag is true for a cancel, whereas the
  // flag of saveDone is true for success.
  ASSERT_TRUE(WaitFor([&] { return filtered.count() == 2; }));
  EXPECT_TRUE(std::get<0>(filtered.Calls[1]));
  // The new filter takes effect only when complete: until then the former pattern and its 100000
  // rows, half of the records, are kept.
  EXPECT_EQ(document.Filter().Pattern().Text, QStringLiteral("odd"));
  EXPECT_EQ(document.RowCount(), 100000u);
}

// Keeps the last text of the two signals about the file itself: Why is set when it was read again
// from the start, Failure when it could not be followed. Both begin empty, so a test may wait for
// one to fill.
class FollowTest : public DocumentTest {
 protected:
  void SetUp() override {
    DocumentTest::SetUp();
    QObject::connect(&Document, &TCaptureDocument::reopened,
                     [this](const QString& why) { Why = why; });
    QObject::connect(&Document, &TCaptureDocument::failed,
                     [this](const QString& message) { Failure = message; });
  }
  TCaptureDocument Document;
  QString Why, Failure;
};

TEST_F(FollowTest, NewRecordsComeWithFilterAndFindCarriedOn) {
  // The last record has no line end yet, but it is already shown, filtered and searched as it
  // stands.
  WriteFile(Path, Stamp(1, 10, 0, 0) + "one\r\n" + Stamp(1, 10, 0, 1) + "two hit\r\n" +
                      Stamp(1, 10, 0, 2) + "thr");
  ASSERT_TRUE(OpenIndexed(Document, Path));
  Document.SetWatching(true, 20);
  bool filtered = false, found = false;
  QObject::connect(&Document, &TCaptureDocument::filterDone, [&](bool) { filtered = true; });
  QObject::connect(&Document, &TCaptureDocument::findDone, [&](bool) { found = true; });
  ASSERT_TRUE(Document.SetFilter({QStringLiteral("t"), false, false}));
  ASSERT_TRUE(Document.SetFindPattern({QStringLiteral("hit"), false, false}));
  ASSERT_TRUE(WaitFor([&] { return filtered && found; }));
  EXPECT_EQ(Lines(Document), (std::vector<std::string>{"two hit", "thr"}));
  EXPECT_EQ(Document.FindCount(), 1u);

  // The torn record is completed and more come, one of them torn again.
  WriteFile(Path, "ee hit\r\n" + Stamp(1, 10, 0, 3) + "four\r\n" + Stamp(1, 10, 0, 4) + "five",
            true);
  // All three numbers are awaited together, because filter and find catch up separately. The row
  // count alone would tell nothing: it was 2 before the write, with "thr", and is 2 again with
  // "three hit", as "four" and "five" have no "t".
  ASSERT_TRUE(WaitFor([&] {
    return Document.RecordCount() == 5 && Document.RowCount() == 2 && Document.FindCount() == 2;
  }));
  EXPECT_EQ(Lines(Document), (std::vector<std::string>{"two hit", "three hit"}));
  EXPECT_EQ(Document.FindCount(), 2u);
  // "five" had failed the filter while torn. Completed to "five hit" it must be judged again and
  // become the third row and the third match.
  WriteFile(Path, " hit\r\n", true);
  ASSERT_TRUE(WaitFor([&] { return Document.RowCount() == 3 && Document.FindCount() == 3; }));
  EXPECT_EQ(Lines(Document), (std::vector<std::string>{"two hit", "three hit", "five hit"}));
  // Growth is carried on from where reading stopped, without starting the file over.
  EXPECT_TRUE(Why.isEmpty());
}

TEST_F(FollowTest, AShorterFileIsReadAgain) {
  WriteFile(Path, "one\r\ntwo\r\nthree\r\n");
  ASSERT_TRUE(OpenIndexed(Document, Path));
  Document.SetWatching(true, 20);
  QFile file(Path);
  // Five bytes are exactly "one\r\n", so one whole record is left.
  ASSERT_TRUE(file.resize(5));
  ASSERT_TRUE(WaitFor([&] { return !Why.isEmpty(); }));
  EXPECT_EQ(Why, QStringLiteral("Файл стал короче: он прочитан заново."));
  // The signal comes when reading starts over, so the index of the new content has to be waited
  // for separately.
  ASSERT_TRUE(WaitFor([&] { return Document.Indexed() && Document.RecordCount() == 1; }));
  EXPECT_EQ(Lines(Document), std::vector<std::string>{"one"});
}

TEST_F(FollowTest, AFilterOverAFileCutShortWaitsForTheNextLook) {
  WriteFile(Path, "one\r\ntwo\r\nthree\r\n");
  ASSERT_TRUE(OpenIndexed(Document, Path));
  QFile file(Path);
  // Nothing watches the file yet, so the document still counts three records while only the first
  // can be read.
  ASSERT_TRUE(file.resize(5));
  // The filter goes through what is there and stops: nothing to carry on with until the
  // file is looked at again.
  bool filtered = false;
  QObject::connect(&Document, &TCaptureDocument::filterDone, [&](bool) { filtered = true; });
  ASSERT_TRUE(Document.SetFilter({QStringLiteral("o"), false, false}));
  ASSERT_TRUE(WaitFor([&] { return filtered; }));
  // The task must come to rest by itself. A filter that kept trying for the missing records would
  // still be running when the two seconds are over.
  EXPECT_TRUE(WaitFor([&] { return Document.Task() == TCaptureDocument::TTask::None; }, 2000));
  // With watching on, the file is looked at again and found shorter. It is read anew and the
  // filter applied to that: "two" would match "o" as well, but is gone.
  Document.SetWatching(true, 20);
  ASSERT_TRUE(WaitFor([&] { return !Why.isEmpty() && Document.RowCount() == 1; }));
  EXPECT_EQ(Lines(Document), std::vector<std::string>{"one"});
}

TEST_F(FollowTest, AFileReplacedUnderItsNameIsReadAgain) {
  WriteFile(Path, "old one\r\nold two\r\n");
  ASSERT_TRUE(OpenIndexed(Document, Path));
  // Set before the change and not repeated after it: the filter must be carried over to the new
  // file.
  ASSERT_TRUE(Document.SetFilter({QStringLiteral("new"), false, false}));
  Document.SetWatching(true, 20);
  // Renamed away, and a new file (longer, so that size alone would not tell) under the name.
  ASSERT_TRUE(QFile::rename(Path, Folder.filePath(QStringLiteral("capture.1.txt"))));
  // The new file has 28 bytes against 18, which could pass for growth; records would then be read
  // from the middle of unrelated text.
  WriteFile(Path, "new one\r\nnew two\r\nnot this\r\n");
  ASSERT_TRUE(WaitFor([&] { return !Why.isEmpty(); }));
  EXPECT_EQ(Why, QStringLiteral("Файл заменён другим: он прочитан заново."));
  // The third record has no "new", so two rows are shown out of three records.
  ASSERT_TRUE(WaitFor([&] { return Document.RowCount() == 2; }));
  EXPECT_EQ(Lines(Document), (std::vector<std::string>{"new one", "new two"}));
  EXPECT_EQ(Document.RecordCount(), 3u);
}

TEST_F(FollowTest, AVanishedFileIsReportedAndItsRecordsStay) {
  WriteFile(Path, "one\r\ntwo\r\n");
  ASSERT_TRUE(OpenIndexed(Document, Path));
  Document.SetWatching(true, 20);
  ASSERT_TRUE(QFile::remove(Path));
  // Deleting a file someone holds keeps its name until the last handle closes where the
  // system does not delete the POSIX way (Wine, older Windows): then nothing has vanished.
  if (QFileInfo::exists(Path)) GTEST_SKIP() << "the name stays while the file is held open";
  ASSERT_TRUE(WaitFor([&] { return !Failure.isEmpty(); }));
  EXPECT_TRUE(Failure.startsWith(QStringLiteral("Файл больше не найден: ")))
      << Failure.toStdString();
  // The records are not only counted but read once more after the name is gone, so the document
  // does not need the name to get at them.
  EXPECT_EQ(Document.RecordCount(), 2u);
  EXPECT_EQ(Lines(Document), (std::vector<std::string>{"one", "two"}));

  // Back under the name: a new file, read from the start.
  WriteFile(Path, "three\r\n");
  // A file that vanished is still looked for under its name. When one turns up it replaces the old
  // records instead of adding to them: one record, not three.
  ASSERT_TRUE(WaitFor([&] { return !Why.isEmpty(); }));
  ASSERT_TRUE(WaitFor([&] { return Document.Indexed() && Document.RecordCount() == 1; }));
  EXPECT_EQ(Lines(Document), std::vector<std::string>{"three"});
}

}  // namespace
