// Device text as bytes: the character each Windows-1251 byte stands for, and a search
// for a run of characters straight in the bytes, each place of the run given as the
// set of bytes allowed there.
#pragma once

#include <QRegularExpression>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace reading {

// The character each byte of device text stands for, as DecodeDeviceText has it.
const char16_t* DeviceTextTable();
// No byte stands for half of a surrogate pair: decoded text is valid UTF-16.
bool DeviceTextIsWholeCharacters();
// Decodes n bytes to n characters.
void DecodeDeviceBytes(const char* in, std::size_t n, char16_t* out);

// 256 bits: the bytes allowed at one place.
using TByteSet = std::array<std::uint64_t, 4>;

// The bytes whose character `piece`, an expression for one character (a plain or escaped
// character, a class, an escape such as \d or \x{41}, '.'), takes when it stands alone as
// "\A(?:piece)\z" with these options. False, the set untouched, when that expression is
// refused.
bool BytesTakenBy(const QString& piece, QRegularExpression::PatternOptions options, TByteSet* set);

class TByteSearch {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  TByteSearch() = default;
  // The bytes each character of the text may be: as QString::contains compares, or as a
  // regular expression with these options takes the character.
  TByteSearch(const QString& text, bool matchCase, bool asExpression = false);
  explicit TByteSearch(std::vector<TByteSet> sets);

  std::size_t Length() const { return FLength; }
  // No byte string can match: some place allows no byte.
  bool Impossible() const { return FImpossible; }
  // The first place in [from, to - Length()] where it occurs; kNone when none.
  std::size_t Find(const char* p, std::size_t from, std::size_t to) const;

 private:
  // A place checked sixteen bytes at a time: its bytes as at most four ranges, or all
  // bytes but those.
  struct TProbe {
    std::size_t Place = 0;
    std::vector<std::pair<unsigned char, unsigned char>> Ranges;
    bool Negated = false;
  };
  void Prepare();
  bool Allowed(std::size_t j, unsigned char b) const {
    return ((FSets[j][b >> 6] >> (b & 63)) & 1) != 0;
  }
  bool Verify(const char* at) const;
  std::size_t FLength = 0;
  bool FImpossible = false;
  std::vector<TByteSet> FSets;
  std::string FExact;  // when every place allows one byte only
  // Two places checked sixteen at a time before the whole run is; none when no place
  // has a set that simple.
  bool FProbed = false;
  TProbe FFirst, FSecond;
};

}  // namespace reading
