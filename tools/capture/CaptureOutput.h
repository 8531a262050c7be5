// Where the captured lines go: the capture file, record by record as the desktop
// tool writes it (the same writer, opened and closed for every line), and standard
// output, with the same records or the bare lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "capture/CaptureReport.h"

class TCaptureOutput {
 public:
  enum class TResult {
    Written,
    Failed,  // a record was lost and reported; the capture goes on
    Fatal,   // the capture cannot go on: the file cannot be opened, or the reader is gone
  };

  // `file` (UTF-8) empty: no capture file. `toStdout`: standard output gets the
  // records too, or with `raw` the bare lines.
  TCaptureOutput(std::string file, bool toStdout, bool raw);

  // One line, as the reader delivered it (at most its first zero byte is taken).
  TResult Write(const char* line, std::size_t length);

  // What to tell the user: write failures (at most once per interval, as the desktop
  // tool's log does), recoveries and fatal failures.
  std::function<void(const std::string&)> Say;

 private:
  TResult WriteStdout(const char* line, std::size_t length);
  void Report(TCaptureReport& report, const QString& name, int error);

  std::string FFile;
  bool FToStdout;
  bool FRaw;
  bool FTorn = false;
  std::string FRecord;  // reused between lines
  TCaptureReport FFileReport;
  TCaptureReport FStdoutReport;
};
