// The work of the capture document's threads, each over a stretch of the file and
// without the document itself: indexing, matching a pattern, writing records out.
// Each looks at its cancel flag after every buffer and says how far it got.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "reading/Highlights.h"
#include "reading/ReadOnlyFile.h"
#include "reading/RecordBits.h"
#include "reading/RecordScan.h"
#include "reading/TextPattern.h"

namespace reading {

class TRecordMatcher;

struct TScanControl {
  std::atomic<bool> Cancel{false};
  std::atomic<std::uint64_t> Done{0};  // bytes of the stretch gone through
};

// What indexing found since its last report.
struct TIndexBatch {
  std::vector<std::uint64_t> Checkpoints;
  std::vector<TCheckpointStamp> Stamps;  // of these checkpoints, or of one before them
  TStampCarry Carry;                     // the last checkpoint's stamp, while it is incomplete
  std::uint64_t LineFeeds = 0;
  std::uint64_t RecordStart = 0;
  std::uint64_t End = 0;  // bytes indexed
  bool Final = false;
  bool Failed = false;  // a read error ended it
};

// Indexes [from, to), record `lineFeeds` beginning at `recordStart` <= from, noting each
// checkpoint record's stamp as it passes it (`carry`: what the indexing before left of
// one). The first report comes after a small first read, the others at most every
// `intervalMs`, the last with Final set (also when cancelled).
void RunIndex(const TReadOnlyFile& file, std::uint64_t from, std::uint64_t lineFeeds,
              std::uint64_t recordStart, const TStampCarry& carry, std::uint64_t to,
              std::size_t bufferSize, int intervalMs, TScanControl& control,
              const std::function<void(TIndexBatch&&)>& report);

// A pattern matched over the records of [From, To), the first of them record
// FirstRecord; Bits holds one bit per record from there on.
struct TMatchRun {
  std::uint64_t From = 0;
  std::uint64_t FirstRecord = 0;
  std::uint64_t To = 0;
  TRecordBits Bits;
  std::uint64_t Records = 0;          // records gone through, a torn last one included
  std::uint64_t CompleteRecords = 0;  // records ended by their LF: FirstRecord + ...
  std::uint64_t CompleteEnd = 0;      // where the record after them begins
  std::uint64_t End = 0;              // bytes gone through
  bool Failed = false;
};

// False when cancelled or on a read error (Failed).
bool RunMatch(const TReadOnlyFile& file, const TTextMatcher& matcher, std::size_t bufferSize,
              TScanControl& control, TMatchRun& run);
// The same with a matcher made before, so that one thread going through several stretches
// prepares it once.
bool RunMatch(const TReadOnlyFile& file, TRecordMatcher& records, std::size_t bufferSize,
              TScanControl& control, TMatchRun& run);

// What a save writes: the records as they are, or an RTF document of their lines.
enum class TSaveForm { Records, Rtf };

// Of a longer line an RTF save keeps this many bytes, as much as a filter looks at.
inline constexpr std::size_t kMaxRtfLineBytes = std::size_t{1} << 20;

// The records [0, Records) of [From, To) that `Shown` lets through (all when All), record 0
// beginning at From (the head before it is not read). As Records, copied to Path byte for
// byte with their line ends, a torn last one given CR LF. As Rtf, the document of their
// lines: each record without its line end and its stamp, decoded as device text, a line of
// more than kMaxRtfLineBytes cut there, coloured by Highlights as the views colour it (a
// line's background and its matches'; none: the plain document).
struct TSaveRun {
  QString Path;
  bool All = true;
  TRecordBits Shown;
  std::uint64_t From = 0;
  std::uint64_t Records = 0;
  std::uint64_t To = 0;
  TSaveForm Form = TSaveForm::Records;
  THighlightRules Highlights;  // the save's own copy (DetachedCopy): its thread shares none
  QString Message;  // why it failed
};

// False when cancelled or failed; the target is then as it was. Done counts from From.
bool RunSave(const TReadOnlyFile& file, std::size_t bufferSize, TScanControl& control,
             TSaveRun& run);

}  // namespace reading
