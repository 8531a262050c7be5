// Matching a pattern against the line column of many records at once, with the
// same outcome as TTextMatcher::Matches on each record's decoded line, but without
// decoding record by record: a piece of text is looked for in the bytes themselves
// (in Windows-1251, with the case folding Qt applies), and an expression runs over
// the lines of a whole stretch of records joined into one text.
#pragma once

#include <QRegularExpression>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "reading/RecordBits.h"
#include "reading/TextPattern.h"

namespace reading {

// Of a longer line only this much is matched (and at most kMaxRowBytes shown).
inline constexpr std::size_t kMaxMatchedLine = std::size_t{1} << 20;

// The character each byte of device text stands for, as DecodeDeviceText has it.
const char16_t* DeviceTextTable();
// Decodes n bytes to n characters.
void DecodeDeviceBytes(const char* in, std::size_t n, char16_t* out);

// Looks for a piece of text, given as the set of bytes allowed at each place.
class TByteSearch {
 public:
  TByteSearch() = default;
  // The bytes each character may be: as QString::contains compares, or as a regular
  // expression with these options does.
  TByteSearch(const QString& text, bool matchCase, bool asExpression = false);
  std::size_t Length() const { return FLength; }
  // No byte string can match: some character has no Windows-1251 byte.
  bool Impossible() const { return FImpossible; }
  // The first place in [from, to - Length()] where it occurs; npos when none.
  std::size_t Find(const char* p, std::size_t from, std::size_t to) const;

 private:
  bool Allowed(std::size_t j, unsigned char b) const {
    return ((FSets[j][b >> 6] >> (b & 63)) & 1) != 0;
  }
  bool Verify(const char* at) const;
  std::size_t FLength = 0;
  bool FImpossible = false;
  std::vector<std::array<std::uint64_t, 4>> FSets;
  std::string FExact;  // when every place allows one byte only
  // Two places checked sixteen at a time before the whole pattern is.
  std::size_t FFirst = 0, FSecond = 0;
  std::vector<unsigned char> FFirstBytes, FSecondBytes;  // at most 4 each, else empty
};

class TRecordMatcher {
 public:
  // The matcher must be valid and not empty.
  explicit TRecordMatcher(const TTextMatcher& matcher);

  // Marks in `bits`, from bit `first` on, the records of [p, p + n) whose line
  // matches. The stretch holds whole records, each ending with LF but for a torn
  // last one. Returns how many records it holds.
  std::uint64_t ScanRecords(const char* p, std::size_t n, TRecordBits& bits, std::uint64_t first);
  // One record, its bytes without the line end (the first kStampLength +
  // kMaxMatchedLine of them are enough).
  bool MatchRecord(const char* record, std::size_t n);

  // Whether an expression finds the same lines when run over many lines joined by
  // '\n' as over each line alone (see the .cpp); otherwise lines are matched one by one.
  static bool JoinedSearchIsExact(const QString& expression);
  // The longest piece of plain text that every match of the expression holds; empty
  // when there is none for certain.
  static QString RequiredText(const QString& expression);

 private:
  std::uint64_t ScanText(const char* p, std::size_t n, TRecordBits& bits, std::uint64_t first);
  template <typename TOnHit>
  std::uint64_t ForEachHit(const char* p, std::size_t n, TOnHit&& onHit);
  std::uint64_t ScanPrefiltered(const char* p, std::size_t n, TRecordBits& bits,
                                std::uint64_t first);
  std::uint64_t ScanJoined(const char* p, std::size_t n, TRecordBits& bits, std::uint64_t first);
  std::uint64_t ScanLineByLine(const char* p, std::size_t n, TRecordBits& bits,
                               std::uint64_t first);
  bool MatchLine(const char* line, std::size_t n);

  TTextMatcher FMatcher;
  bool FRegex;
  TByteSearch FSearch;  // the text, or the expression's required text
  bool FPrefilter = false;
  struct TCandidate {
    std::uint64_t Record;
    std::size_t Start, End;  // its line column in the stretch
  };
  std::vector<TCandidate> FCandidates;
  bool FJoined = false;
  QRegularExpression FMultiline;
  QString FText;             // the lines joined, or one line
  std::vector<int> FStarts;  // where each joined line begins
};

}  // namespace reading
