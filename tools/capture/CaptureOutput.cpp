#include "CaptureOutput.h"

#include <cerrno>
#include <cstring>

#include "CaptureOptions.h"
#include "ConsoleIo.h"
#include "platform/Clock.h"
#include "platform/NativePath.h"

namespace {

const QString kStdoutName = QStringLiteral("<standard output>");

}  // namespace

TCaptureOutput::TCaptureOutput(std::string file, bool toStdout, bool raw,
                               std::optional<std::uint64_t> lines, TStampForm form)
    : FToStdout(toStdout), FRaw(raw), FLimit(lines), FClock(form) {
  if (!file.empty()) FFile = std::make_unique<TCaptureAppender>(std::move(file));
}

void TCaptureOutput::Reopen() {
  if (FFile) FFile->Reopen();
}

std::optional<int> TCaptureOutput::StopCode() const {
  const int code = FStopCode.load();
  return code < 0 ? std::nullopt : std::optional<int>(code);
}

void TCaptureOutput::StopWith(int code) {
  int none = -1;
  FStopCode.compare_exchange_strong(none, code);
}

void TCaptureOutput::Tell(const std::string& text) {
  if (Say) Say(text);
}

bool TCaptureOutput::Line(const char* line, std::size_t length) {
  if (FStopCode.load() >= 0) return false;  // past the end: dropped
  const std::size_t bytes = FFile || (FToStdout && !FRaw) ? FRecords.Add(FClock.Now(), line, length)
                                                          : CaptureLineBytes(line, length);
  if (FToStdout && FRaw) {
    FRawLines.append(line == nullptr ? "" : line, bytes);
    FRawLines += '\n';
    ++FRawCount;
  }
  FLines.fetch_add(1, std::memory_order_relaxed);
  FBytes.fetch_add(bytes, std::memory_order_relaxed);
  if (FLimit && FLines.load(std::memory_order_relaxed) >= *FLimit) {
    StopWith(kExitStopped);
    return false;
  }
  return true;
}

bool TCaptureOutput::EndOfLines() {
  // Standard output first, as ever; once one output cannot go on, the capture ends.
  const bool fatal =
      (FToStdout && WriteStdout() == TResult::Fatal) || (FFile && WriteFile() == TResult::Fatal);
  if (fatal) StopWith(kExitOutput);
  FRecords.Clear();
  FRawLines.clear();
  FRawCount = 0;
  return FStopCode.load() < 0;
}

void TCaptureOutput::Lost(TCaptureReport& report, const QString& name, int error,
                          std::size_t records) {
  // Every record lost counts; what is said follows the report's interval.
  for (std::size_t i = 0; i < records; ++i) {
    if (auto said = report.Failed(name, error, platform::GetTickCount())) {
      Tell(said->toUtf8().toStdString());
    }
  }
}

TCaptureOutput::TResult TCaptureOutput::WriteFile() {
  if (FRecords.Empty()) return TResult::Written;
  const QString name = platform::NativePath(QString::fromUtf8(FFile->Path()));
  const TCaptureAppender::TResult written = FFile->Append(FRecords, platform::GetTickCount());
  if (written) {
    if (auto said = FFileReport.Written(name)) Tell(said->toUtf8().toStdString());
    return TResult::Written;
  }
  if (written.Status == TCaptureStatus::OpenFailed) {
    // The window says so for every line and goes on; with no one to read that, a
    // capture that can no longer reach its file ends instead.
    Tell("cannot open " + platform::NativePath(FFile->Path()) + ": " +
         std::strerror(written.Error));
    return TResult::Fatal;
  }
  // Whole records before the failure reached the file: a recovery is not said for them.
  Lost(FFileReport, name, written.Error, FRecords.Count() - written.Kept);
  return TResult::Failed;
}

TCaptureOutput::TResult TCaptureOutput::WriteStdout() {
  const std::string& bytes = FRaw ? FRawLines : FRecords.Bytes();
  const std::size_t count = FRaw ? FRawCount : FRecords.Count();
  if (count == 0) return TResult::Written;
  if (const int error = WriteAll(TStdStream::Out, bytes.data(), bytes.size()); error != 0) {
    if (error == EPIPE) {
      Tell("standard output was closed");
      return TResult::Fatal;
    }
    Lost(FStdoutReport, kStdoutName, error, count);
    return TResult::Failed;
  }
  if (auto said = FStdoutReport.Written(kStdoutName)) Tell(said->toUtf8().toStdString());
  return TResult::Written;
}
