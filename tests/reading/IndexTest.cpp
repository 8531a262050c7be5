// The index and the rows read back, held against a plain split of the file for files
// whose records lie awkwardly: empty, line feeds only, no final LF, CR LF and LF mixed,
// a record of a megabyte, NUL bytes, and records ending at every edge of a small buffer.
#include <gtest/gtest.h>

#include <QDir>

#include "ReadingTestSupport.h"

namespace {

std::string Repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Records of every length from 0 to 80, so that with a 16-byte buffer record ends fall
// on every offset of it.
std::string EveryLength() {
  std::string out;
  for (int n = 0; n <= 80; ++n)
    out += std::string(static_cast<std::size_t>(n), 'a' + n % 26) + (n % 3 == 0 ? "\r\n" : "\n");
  return out;
}

struct TIndexCase {
  const char* Name;
  std::string Bytes;
};

class IndexTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override { EnsureApplication(); }
  void TearDown() override { TCaptureDocument::SetBufferSize(TCaptureDocument::kBufferSize); }
  QTemporaryDir Folder;
};

std::vector<TIndexCase> Cases() {
  std::string nuls("a\0b\nc\0\0\r\n\0\n", 11);
  return {
      {"empty", ""},
      {"only line feeds", std::string(200, '\n')},
      {"CR LF only", Repeat("\r\n", 150)},
      {"no final LF", "first\nsecond\nthird"},
      {"one torn record", "no line end at all"},
      {"CR before the end of a torn record", "a\nb\r"},
      {"CR LF and LF mixed", Repeat("12-03-2024 10:00:00 x\r\nplain\n\r\n", 70)},
      {"megabyte record", "a\n" + std::string(1 << 20, 'x') + "\r\nb\n"},
      {"NUL bytes", Repeat(nuls, 40)},
      {"every length", EveryLength() + EveryLength()},
      {"CR inside", Repeat("a\rb\r\r\n", 100)},
  };
}

TEST_P(IndexTest, RecordsAreThoseOfAPlainSplit) {
  TCaptureDocument::SetBufferSize(GetParam());
  for (const TIndexCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    const QString path = Folder.filePath(QStringLiteral("capture.txt"));
    WriteFile(path, c.Bytes);
    const std::vector<TModelRecord> model = ModelRecords(c.Bytes);
    TCaptureDocument document;
    ASSERT_TRUE(OpenIndexed(document, path));
    EXPECT_EQ(document.RecordCount(), model.size());
    EXPECT_EQ(document.RowCount(), model.size());
    EXPECT_EQ(document.IndexedBytes(), c.Bytes.size());

    // All rows at once, and stretches starting anywhere.
    const std::vector<TCaptureRow> rows = document.ReadRows(0, model.size() + 5);
    ASSERT_EQ(rows.size(), model.size());
    for (std::size_t i = 0; i < model.size(); ++i) {
      EXPECT_EQ(rows[i].Record, i);
      const std::string expected = model[i].Bytes.substr(0, TCaptureDocument::kMaxRowBytes);
      EXPECT_EQ(rows[i].Bytes, expected) << "record " << i;
    }
    for (std::size_t first = 0; first < model.size(); first += 7) {
      const std::vector<TCaptureRow> some = document.ReadRows(first, 3);
      ASSERT_EQ(some.size(), std::min<std::size_t>(3, model.size() - first));
      for (std::size_t i = 0; i < some.size(); ++i)
        EXPECT_EQ(some[i].Bytes, model[first + i].Bytes.substr(0, TCaptureDocument::kMaxRowBytes));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BufferSizes, IndexTest, ::testing::Values(16, 64, 1000, 4u << 20));

}  // namespace
