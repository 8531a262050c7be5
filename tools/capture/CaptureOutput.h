// Where the captured lines go: the capture file, record by record as the desktop
// tool writes it, and standard output, with the same records or the bare lines.
// The reader gives the lines here on its own thread; the lines of each read are
// written together when the read's last line is in, each output with one write
// call of whole records, so nothing waits in the program between two reads. The
// capture file is held open between writes and opened again when it was rotated.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/CaptureAppender.h"
#include "capture/CaptureReport.h"
#include "capture/ReadThread.h"

class TCaptureOutput : public TReaderSink {
 public:
  enum class TResult {
    Written,
    Failed,  // records were lost and reported; the capture goes on
    Fatal,   // the capture cannot go on: the file cannot be opened, or the reader is gone
  };

  // `file` (UTF-8) empty: no capture file. `toStdout`: standard output gets the
  // records too, or with `raw` the bare lines. `lines`: the capture ends after so many.
  TCaptureOutput(std::string file, bool toStdout, bool raw,
                 std::optional<std::uint64_t> lines = std::nullopt,
                 TStampForm form = TStampForm::Seconds);

  // The reader's side (its thread only).
  bool Line(const char* line, std::size_t length) override;
  bool EndOfLines() override;
  std::uint32_t GatherMs() const override { return kGatherMs; }

  // Lets go of the capture file now; the next records open its name again. Any thread.
  void Reopen();

  // Any thread.
  std::uint64_t Lines() const { return FLines.load(std::memory_order_relaxed); }
  std::uint64_t Bytes() const { return FBytes.load(std::memory_order_relaxed); }
  // Why the output ended the capture (an exit code), if it did: the line count was
  // reached, or an output cannot go on.
  std::optional<int> StopCode() const;

  // What to tell the user: write failures (at most once per interval, as the desktop
  // tool's log does), recoveries and fatal failures. Called on the reader's thread.
  std::function<void(const std::string&)> Say;

  // How long the reader lets bytes gather: at the link's rate a read brings some
  // 45 lines, and a whole line still reaches the outputs within about 50 ms.
  static constexpr std::uint32_t kGatherMs = 40;

 private:
  TResult WriteStdout();
  TResult WriteFile();
  void Tell(const std::string& text);
  void Lost(TCaptureReport& report, const QString& name, int error, std::size_t records);
  void StopWith(int code);

  std::unique_ptr<TCaptureAppender> FFile;
  bool FToStdout;
  bool FRaw;
  std::optional<std::uint64_t> FLimit;
  TStampClock FClock;
  TCaptureRecords FRecords;  // this read's records
  std::string FRawLines;     // this read's bare lines, for --raw
  std::size_t FRawCount = 0;
  TCaptureReport FFileReport;
  TCaptureReport FStdoutReport;
  std::atomic<std::uint64_t> FLines{0};
  std::atomic<std::uint64_t> FBytes{0};
  std::atomic<int> FStopCode{-1};
};
