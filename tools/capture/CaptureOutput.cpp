/*
 * Sends each captured line to standard output first and then to the capture file, and folds the
 * two outcomes into one result. A fatal end on standard output skips the file, while a plain
 * failure there still lets the file have the line. Each destination has its own report object,
 * which decides whether a failure or a recovery is worth a message.
 */
#include "CaptureOutput.h"

#include <cerrno>
#include <cstring>

#include "CaptureSystem.h"
#include "ConsoleIo.h"
#include "capture/CaptureFile.h"
#include "platform/Clock.h"

namespace {

const QString kStdoutName = QStringLiteral("<standard output>");

}  // namespace

TCaptureOutput::TCaptureOutput(std::string file, bool toStdout, bool raw)
    : FFile(std::move(file)), FToStdout(toStdout), FRaw(raw) {}

void TCaptureOutput::Report(TCaptureReport& report, const QString& name, int error) {
  if (auto said = report.Failed(name, error, platform::GetTickCount()); said && Say) {
    Say(said->toUtf8().toStdString());
  }
}

TCaptureOutput::TResult TCaptureOutput::Write(const char* line, std::size_t length) {
  TResult result = TResult::Written;
  if (FToStdout) result = WriteStdout(line, length);
  if (result == TResult::Fatal || FFile.empty()) return result;

  const QString name = QString::fromUtf8(FFile);
  // FTorn lives in the object because the writer's note about one record has to be there when the
  // next one is appended.
  const TCaptureResult written = AppendCaptureRecord(FFile, line, length, &FTorn);
  if (written) {
    if (auto said = FFileReport.Written(name); said && Say) Say(said->toUtf8().toStdString());
    return result;
  }
  if (written.Status == TCaptureStatus::OpenFailed) {
    // The window says so for every line and goes on; with no one to read that, a
    // capture that can no longer reach its file ends instead.
    if (Say) Say("cannot open " + FFile + ": " + std::strerror(written.Error));
    return TResult::Fatal;
  }
  Report(FFileReport, name, written.Error);
  return TResult::Failed;
}

TCaptureOutput::TResult TCaptureOutput::WriteStdout(const char* line, std::size_t length) {
  // The line ends at its first zero byte, at `length` or at kMaxCaptureLine, whichever comes
  // first: length 10 with a zero at index 4 gives 4 bytes.
  const std::size_t bytes =
      line == nullptr ? 0 : ::strnlen(line, length < kMaxCaptureLine ? length : kMaxCaptureLine);
  FRecord.clear();
  if (!FRaw) FRecord = FormatCaptureTimestamp(LocalNow());
  FRecord.append(line, bytes);
  FRecord += FRaw ? "\n" : "\r\n";

  if (const int error = WriteAll(TStdStream::Out, FRecord.data(), FRecord.size()); error != 0) {
    // With the reader gone no later line could get through, so this ends the capture; other errors
    // cost only this line.
    if (error == EPIPE) {
      if (Say) Say("standard output was closed");
      return TResult::Fatal;
    }
    Report(FStdoutReport, kStdoutName, error);
    return TResult::Failed;
  }
  if (auto said = FStdoutReport.Written(kStdoutName); said && Say) {
    Say(said->toUtf8().toStdString());
  }
  return TResult::Written;
}
