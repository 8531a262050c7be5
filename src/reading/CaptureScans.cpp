/*
 * Runs the long passes over a capture file: indexing where records begin, matching records against
 * a pattern, and saving chosen records as they are or as RTF. Each pass works through a byte
 * range, looks at the control's Cancel flag between reads and stores the bytes gone through in
 * Done. Indexing reads into its own buffer and hands over batches as it goes; matching and saving
 * take chunks from a TChunkReader. Such a chunk holds either records or a piece of one too long
 * for the buffer, and the two cases are handled apart. The matching fills one bit per record, and
 * a save asks bits of the same kind which records to write.
 */
#include "reading/CaptureScans.h"

#include <QDir>
#include <QSaveFile>
#include <algorithm>
#include <chrono>
#include <string>

#include "capture/DeviceText.h"
#include "export/RtfWriter.h"
#include "reading/RecordMatcher.h"
#include "reading/RecordReader.h"
#include "reading/RecordScan.h"

namespace reading {

namespace {

// The first read is small, so that the first screen does not wait for a big one.
constexpr std::size_t kFirstRead = 64 * 1024;

bool EndsWithLineFeed(const char* p, std::size_t n) {
  return n > 0 && p[n - 1] == '\n';
}

// With All set, Shown isn't looked at and may stay empty.
bool IsShown(const TSaveRun& run, std::uint64_t record) {
  return run.All || run.Shown.Get(record);
}

// A save's target: after a write that fails, the others are not tried.
struct TSaveOut {
  QSaveFile& File;
  bool Ok = true;
  void Write(const char* p, std::size_t n) {
    // A short write counts as failed too. Ok then stays false, which ends the loop in RunSave and
    // prevents the commit.
    if (Ok && n > 0 && File.write(p, static_cast<qint64>(n)) != static_cast<qint64>(n)) Ok = false;
  }
};

// The shown records of a chunk as they are; `record` is the chunk's first and moves on.
void CopyRecords(const TChunk& chunk, const TSaveRun& run, std::uint64_t& record, TSaveOut& out) {
  const bool lineFeed = EndsWithLineFeed(chunk.Data, chunk.Size);
  // The number moves on at the last piece, so the pieces of one record ask about the same bit.
  if (chunk.Piece) {
    if (IsShown(run, record)) {
      out.Write(chunk.Data, chunk.Size);
      // A record at the end of the file may lack its line end; it gets one, so that the saved text
      // ends with a whole line.
      if (chunk.Last && !lineFeed) out.Write("\r\n", 2);
    }
    if (chunk.Last) ++record;
    return;
  }
  // Runs of shown records go out in one write each.
  const char* runStart = nullptr;
  // With records A and B shown and C hidden, runStart is set at A, and A and B go out together
  // when C is met.
  for (std::size_t at = 0; at < chunk.Size && record < run.Records; ++record) {
    const char* lf = FindLineFeed(chunk.Data + at, chunk.Size - at);
    const std::size_t end =
        lf != nullptr ? static_cast<std::size_t>(lf - chunk.Data) + 1 : chunk.Size;
    if (IsShown(run, record)) {
      if (runStart == nullptr) runStart = chunk.Data + at;
    } else if (runStart != nullptr) {
      out.Write(runStart, static_cast<std::size_t>(chunk.Data + at - runStart));
      runStart = nullptr;
    }
    at = end;
    // A run must also end with the chunk, as its pointer is into that chunk's data, and at the
    // last record to be saved.
    if (runStart != nullptr && (at == chunk.Size || record + 1 == run.Records)) {
      out.Write(runStart, static_cast<std::size_t>(chunk.Data + at - runStart));
      if (lf == nullptr) out.Write("\r\n", 2);
      runStart = nullptr;
    }
  }
}

// The lines of the shown records as an RTF document, gathered and written a megabyte or
// so at a time (a line of Cyrillic text takes ten times its bytes).
class TRtfLines {
 public:
  TRtfLines(const TSaveRun& run, TSaveOut& out)
      : FRun(run), FOut(out), FHighlighter(run.Highlights) {
    // A colour table only when some rule can colour a line: without, the plain document.
    std::vector<std::uint32_t> colours;
    if (!FHighlighter.IsEmpty())
      for (const THighlightRule& rule : FHighlighter.Rules()) colours.push_back(rule.Rgb);
    // The header waits in FText for the first flush, so a save without lines still gives a whole
    // document once Finish adds the footer.
    FText = logexport::RtfHeader(colours);
  }

  // record belongs to the caller and runs on from chunk to chunk, so the chunks must come in file
  // order.
  void Feed(const TChunk& chunk, std::uint64_t& record) {
    if (chunk.Piece) {
      FeedPiece(chunk, record);
    } else {
      for (std::size_t at = 0; at < chunk.Size && record < FRun.Records; ++record) {
        const char* p = chunk.Data + at;
        const char* lf = FindLineFeed(p, chunk.Size - at);
        const std::size_t toEnd =
            lf != nullptr ? static_cast<std::size_t>(lf - p) : chunk.Size - at;
        if (IsShown(FRun, record)) Line(p, ContentLength(p, toEnd, lf != nullptr));
        at += toEnd + (lf != nullptr ? 1 : 0);
      }
    }
  }

  // Must come after the last Feed: it writes the lines still gathered, which may be less than
  // kWriteAt.
  void Finish() {
    FText += logexport::RtfFooter();
    Flush();
  }

 private:
  static constexpr std::size_t kWriteAt = std::size_t{1} << 20;

  // A record longer than the buffer: its first bytes are kept, enough for the stamp and
  // the longest line written, and its last two, for its line end.
  void FeedPiece(const TChunk& chunk, std::uint64_t& record) {
    if (chunk.First) {
      FLong.clear();
      FLongLength = 0;
      FLast = FBeforeLast = 0;
    }
    if (IsShown(FRun, record)) {
      const std::size_t keep = kMaxStampLength + kMaxRtfLineBytes;
      if (FLong.size() < keep) FLong.append(chunk.Data, std::min(chunk.Size, keep - FLong.size()));
      // The last two bytes may come from different pieces. If one piece ends in \r and the next is
      // a lone \n, FBeforeLast is \r and FLast is \n, and both are cut off below.
      for (std::size_t i = chunk.Size > 2 ? chunk.Size - 2 : 0; i < chunk.Size; ++i) {
        FBeforeLast = FLast;
        FLast = chunk.Data[i];
      }
      FLongLength += chunk.Size;
      if (chunk.Last) {
        // The full length less the line end, then held to the bytes kept. A record of 10 bytes
        // ending in \r\n gives 8; without the subtraction the line end, kept in FLong, would get
        // into the text.
        std::uint64_t content = FLongLength;
        if (FLast == '\n') content -= FBeforeLast == '\r' ? 2 : 1;
        Line(FLong.data(),
             static_cast<std::size_t>(std::min<std::uint64_t>(content, FLong.size())));
      }
    }
    if (chunk.Last) ++record;
  }

  // A record's bytes without the line end, or of a longer one its first kMaxStampLength +
  // kMaxRtfLineBytes.
  void Line(const char* record, std::size_t n) {
    // The stamp is left out of the text written, while the highlighter below gets the record with
    // it.
    const std::size_t stamp = StampLengthOf(record, n);
    const std::size_t line = std::min(n - stamp, kMaxRtfLineBytes);
    const QString text = DecodeDeviceText(record + stamp, line);
    if (FHighlighter.IsEmpty()) {
      logexport::AppendRtfLine(FText, text);
    } else {
      // Colour n of the table is rule n - 1's.
      const THighlightHit hit = FHighlighter.Match(record, n);
      FSpans.clear();
      if (hit.Spans >= 0)
        for (const TTextSpan& span : FHighlighter.Matcher(hit.Spans).Spans(text))
          FSpans.push_back({span.Start, span.Length});
      // A negative Spans becomes 0 here, which by the numbering above is no rule's colour.
      logexport::AppendRtfLine(FText, text, hit.Row + 1, FSpans, hit.Spans + 1);
    }
    if (FText.size() >= kWriteAt) Flush();
  }

  void Flush() {
    FOut.Write(FText.data(), FText.size());
    FText.clear();
  }

  // References, so the run and the target must outlive this object; RunSave declares it after
  // both.
  const TSaveRun& FRun;
  TSaveOut& FOut;
  THighlighter FHighlighter;
  std::vector<logexport::TRtfSpan> FSpans;
  std::string FText;
  std::string FLong;
  std::uint64_t FLongLength = 0;
  char FLast = 0, FBeforeLast = 0;
};

}  // namespace

// Goes on from a known state: from, lineFeeds, recordStart and carry are what an earlier batch
// ended with. A final batch is reported in every case, also after a cancel, a failed read or an
// empty range, so the receiver can count on it to learn the end.
void RunIndex(const TReadOnlyFile& file, std::uint64_t from, std::uint64_t lineFeeds,
              std::uint64_t recordStart, const TStampCarry& carry, std::uint64_t to,
              std::size_t bufferSize, int intervalMs, TScanControl& control,
              const std::function<void(TIndexBatch&&)>& report) {
  using TClock = std::chrono::steady_clock;
  TCheckpointCollector collector(from, lineFeeds, recordStart, carry);
  // At least 64 bytes: with an empty buffer the loop would read nothing and never move on.
  std::vector<char> buffer(std::max<std::size_t>(bufferSize, 64));
  TClock::time_point last = TClock::now();
  bool first = true;
  bool failed = false;
  auto batch = [&](bool final) {
    TIndexBatch b;
    b.Checkpoints = collector.Take();
    b.Stamps = collector.TakeStamps();
    b.Carry = collector.Carry();
    b.LineFeeds = collector.LineFeeds();
    b.RecordStart = collector.RecordStart();
    b.End = collector.Offset();
    b.Final = final;
    b.Failed = failed;
    report(std::move(b));
    // Taken after report returns, so a slow receiver doesn't use up the interval to the next
    // batch.
    last = TClock::now();
  };
  std::uint64_t at = from;
  while (at < to && !control.Cancel.load(std::memory_order_relaxed)) {
    const std::size_t limit = first ? std::min(kFirstRead, buffer.size()) : buffer.size();
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(limit, to - at));
    const std::int64_t got = file.ReadAt(at, buffer.data(), want);
    if (got < 0) {
      failed = true;
      break;
    }
    collector.Feed(buffer.data(), static_cast<std::size_t>(got));
    at += static_cast<std::uint64_t>(got);
    control.Done.store(at - from, std::memory_order_relaxed);
    // Leaves before the interval check, as the final batch carries these bytes too.
    if (static_cast<std::size_t>(got) < want) break;  // the file is shorter now
    // The first read is reported without waiting for the interval, so that the first rows can be
    // shown early.
    if (first || TClock::now() - last >= std::chrono::milliseconds(intervalMs)) batch(false);
    first = false;
  }
  batch(true);
}

bool RunMatch(const TReadOnlyFile& file, const TTextMatcher& matcher, std::size_t bufferSize,
              TScanControl& control, TMatchRun& run) {
  TRecordMatcher records(matcher);
  return RunMatch(file, records, bufferSize, control, run);
}

// Bits and Records count from 0 at run.From, while CompleteRecords counts from the file's start
// through FirstRecord. CompleteRecords and CompleteEnd stop after the last record that ended with
// a line feed: an unfinished last line may still grow, so a later run can start there and match it
// anew. On a cancel the result is false, but the counts tell how far it got.
bool RunMatch(const TReadOnlyFile& file, TRecordMatcher& records, std::size_t bufferSize,
              TScanControl& control, TMatchRun& run) {
  TChunkReader reader(file, run.From, run.To, bufferSize);
  run.Bits = TRecordBits();
  run.Records = 0;
  run.CompleteRecords = run.FirstRecord;
  run.CompleteEnd = run.From;
  std::string longRecord;  // the first bytes of a record longer than the buffer
  std::uint64_t longLength = 0;
  char last = 0, beforeLast = 0;  // its last two bytes so far
  TChunk chunk;
  while (!control.Cancel.load(std::memory_order_relaxed) && reader.Next(&chunk)) {
    const bool lineFeed = EndsWithLineFeed(chunk.Data, chunk.Size);
    if (!chunk.Piece) {
      // A record takes at least one byte, so the chunk can't hold more records than bytes. The
      // room is made first and cut to the true number after the scan.
      run.Bits.Resize(run.Records + chunk.Size + 1);
      run.Records += records.ScanRecords(chunk.Data, chunk.Size, run.Bits, run.Records);
      run.Bits.Resize(run.Records);
      // Starting at record 100, five records with the last one unfinished give 104.
      run.CompleteRecords = run.FirstRecord + run.Records - (lineFeed ? 0 : 1);
      const char* lf =
          lineFeed ? chunk.Data + chunk.Size - 1 : FindLastLineFeed(chunk.Data, chunk.Size);
      // Without a line feed in the chunk, CompleteEnd stays at the end of the last whole record
      // before it.
      if (lf != nullptr) run.CompleteEnd = chunk.Offset + (lf - chunk.Data) + 1;
    } else {
      if (chunk.First) {
        longRecord.clear();
        longLength = 0;
        last = beforeLast = 0;
      }
      // Enough for the stamp and the part of the line that is matched, so memory stays bounded
      // however long the record is.
      const std::size_t keep = kMaxStampLength + kMaxMatchedLine;
      if (longRecord.size() < keep)
        longRecord.append(chunk.Data, std::min(chunk.Size, keep - longRecord.size()));
      for (std::size_t i = chunk.Size > 2 ? chunk.Size - 2 : 0; i < chunk.Size; ++i) {
        beforeLast = last;
        last = chunk.Data[i];
      }
      longLength += chunk.Size;
      if (chunk.Last) {
        std::uint64_t content = longLength;
        if (lineFeed) content -= beforeLast == '\r' ? 2 : 1;
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(content, longRecord.size()));
        // The bit is added for a record that doesn't match too, to keep bits and record numbers in
        // step.
        run.Bits.Resize(run.Records + 1);
        if (records.MatchRecord(longRecord.data(), n)) run.Bits.Set(run.Records);
        ++run.Records;
        if (lineFeed) {
          run.CompleteRecords = run.FirstRecord + run.Records;
          run.CompleteEnd = chunk.Offset + chunk.Size;
        }
      }
    }
    control.Done.store(reader.Position() - run.From, std::memory_order_relaxed);
  }
  run.End = reader.Position();
  run.Failed = reader.Failed();
  return !run.Failed && !control.Cancel.load();
}

bool RunSave(const TReadOnlyFile& file, std::size_t bufferSize, TScanControl& control,
             TSaveRun& run) {
  // QSaveFile writes to a temporary file and puts it in place at commit(), so the returns below
  // that come before it leave an existing file untouched.
  QSaveFile target(run.Path);
  const QString name = QDir::toNativeSeparators(run.Path);
  if (!target.open(QIODevice::WriteOnly)) {
    run.Message = QStringLiteral("Не удалось создать файл %1: %2").arg(name, target.errorString());
    return false;
  }
  TSaveOut out{target};
  const bool rtf = run.Form == TSaveForm::Rtf;
  TRtfLines lines(run, out);
  TChunkReader reader(file, run.From, run.To, bufferSize);
  std::uint64_t record = 0;
  TChunk chunk;
  // Ends at run.Records even if the byte range goes on, as it may when a filter covers fewer
  // records than the index.
  while (out.Ok && record < run.Records && !control.Cancel.load(std::memory_order_relaxed) &&
         reader.Next(&chunk)) {
    if (rtf)
      lines.Feed(chunk, record);
    else
      CopyRecords(chunk, run, record, out);
    control.Done.store(reader.Position() - run.From, std::memory_order_relaxed);
  }
  // The footer has to go out before the commit below.
  if (rtf) lines.Finish();
  if (reader.Failed()) {
    run.Message =
        QStringLiteral("Ошибка чтения файла при сохранении: файл %1 не записан.").arg(name);
    return false;
  }
  // Looked at again after the loop: a cancel that comes with the last chunk still drops the file.
  if (control.Cancel.load()) {
    target.cancelWriting();
    run.Message = QStringLiteral("Сохранение отменено: файл %1 не записан.").arg(name);
    return false;
  }
  // The commit is tried only if the writes went well, so a file cut short doesn't replace the old
  // one.
  if (!out.Ok || !target.commit()) {
    run.Message = QStringLiteral("Не удалось записать файл %1: %2").arg(name, target.errorString());
    return false;
  }
  return true;
}

}  // namespace reading
