// Matching a pattern against the line column of many records at once, with the
// same outcome as TTextMatcher::Matches on each record's decoded line, but without
// decoding record by record: a piece of text (or each of an alternation of them) is
// looked for in the bytes themselves (in Windows-1251, with the case folding Qt applies),
// and an expression runs on the bytes where its meaning there is the same, else decoded,
// over the lines of a whole stretch of records joined into one text.
#pragma once

#include <QRegularExpression>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "reading/ByteExpression.h"
#include "reading/ByteSearch.h"
#include "reading/RecordBits.h"
#include "reading/TextPattern.h"

namespace reading {

// Of a longer line only this much is matched (and at most kMaxRowBytes shown).
inline constexpr std::size_t kMaxMatchedLine = std::size_t{1} << 20;

class TRecordMatcher {
 public:
  // The matcher must be valid and not empty.
  explicit TRecordMatcher(const TTextMatcher& matcher);

  // Marks in `bits`, from bit `first` on, the records of [p, p + n) whose line
  // matches. The stretch holds whole records, each ending with LF but for a torn
  // last one. Returns how many records it holds.
  std::uint64_t ScanRecords(const char* p, std::size_t n, TRecordBits& bits, std::uint64_t first);
  // One record, its bytes without the line end (the first kMaxStampLength +
  // kMaxMatchedLine of them are enough).
  bool MatchRecord(const char* record, std::size_t n);
  // How it runs: texts looked for in the bytes (one for a text, several for an alternation
  // of them), or an expression run on the bytes, or decoded.
  enum class TWay { Text, Texts, ExpressionOnBytes, ExpressionDecoded };
  TWay Way() const {
    if (!FRegex) return FOthers.empty() ? TWay::Text : TWay::Texts;
    return FBytes ? TWay::ExpressionOnBytes : TWay::ExpressionDecoded;
  }

 private:
  std::uint64_t ScanText(const char* p, std::size_t n, TRecordBits& bits, std::uint64_t first);
  template <typename TOnHit>
  std::uint64_t ForEachHit(const TByteSearch& search, const char* p, std::size_t n, TOnHit&& onHit);
  std::uint64_t ScanJoinedBytes(const char* p, std::size_t n, TRecordBits& bits,
                                std::uint64_t first);
  bool MatchLineExactly(const char* line, std::size_t n);
  void MakeByteExpression();
  std::uint64_t ScanPrefiltered(const char* p, std::size_t n, TRecordBits& bits,
                                std::uint64_t first);
  std::uint64_t ScanJoined(const char* p, std::size_t n, TRecordBits& bits, std::uint64_t first);
  std::uint64_t ScanLineByLine(const char* p, std::size_t n, TRecordBits& bits,
                               std::uint64_t first);
  bool MatchLine(const char* line, std::size_t n);

  TTextMatcher FMatcher;
  bool FRegex;
  TByteSearch FSearch;               // the text, or the expression's required text
  std::vector<TByteSearch> FOthers;  // the other texts of an alternation of them
  TByteExpressionCopy FBytes;        // none: the expression runs decoded
  char FByteSeparator = '\n';
  std::string FJoinedBytes;
  std::vector<std::size_t> FByteStarts;
  bool FPrefilter = false;
  struct TCandidate {
    std::uint64_t Record;
    std::size_t Start, End;  // its line column in the stretch
  };
  std::vector<TCandidate> FCandidates;
  bool FJoined = false;
  char16_t FSeparator = u'\n';  // between joined lines
  bool FEmptyAtEnd[3] = {};     // alone, an empty match at the end of an empty line, after
                                // a word character, after another one
  QRegularExpression FMultiline;
  QString FText;             // the lines joined, or one line
  std::vector<int> FStarts;  // where each joined line begins
};

}  // namespace reading
