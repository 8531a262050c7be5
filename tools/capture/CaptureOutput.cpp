#include "CaptureOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "capture/CaptureFile.h"
#include "platform/Clock.h"
#include "settings/FileAccess.h"

namespace {

const QString kStdoutName = QStringLiteral("<standard output>");

}  // namespace

bool CanAppendTo(const std::string& path, std::string& reason) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      reason = S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file";
      return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      reason = std::strerror(errno);
      return false;
    }
    ::close(fd);
    return true;
  }
  if (errno != ENOENT) {
    reason = std::strerror(errno);
    return false;
  }
  const std::string folder = settings::DirectoryOf(path);
  if (::stat(folder.c_str(), &info) != 0) {
    reason = "folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    reason = folder + " is not a folder";
    return false;
  }
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    reason = "folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

TCaptureOutput::TCaptureOutput(std::string file, int outFd, bool raw)
    : FFile(std::move(file)), FOutFd(outFd), FRaw(raw) {}

void TCaptureOutput::Report(TCaptureReport& report, const QString& name, int error) {
  if (auto said = report.Failed(name, error, platform::GetTickCount()); said && Say) {
    Say(said->toLocal8Bit().toStdString());
  }
}

TCaptureOutput::TResult TCaptureOutput::Write(const char* line, std::size_t length) {
  TResult result = TResult::Written;
  if (FOutFd >= 0) result = WriteStdout(line, length);
  if (result == TResult::Fatal || FFile.empty()) return result;

  const QString name = QString::fromLocal8Bit(FFile);
  const TCaptureResult written = AppendCaptureRecord(FFile, line, length, &FTorn);
  if (written) {
    if (auto said = FFileReport.Written(name); said && Say) Say(said->toLocal8Bit().toStdString());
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
  const std::size_t bytes =
      line == nullptr ? 0 : ::strnlen(line, length < kMaxCaptureLine ? length : kMaxCaptureLine);
  FRecord.clear();
  if (!FRaw) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) local = std::tm{};
    FRecord = FormatCaptureTimestamp(local);
  }
  FRecord.append(line, bytes);
  FRecord += FRaw ? "\n" : "\r\n";

  std::size_t done = 0;
  while (done < FRecord.size()) {
    const ssize_t n = ::write(FOutFd, FRecord.data() + done, FRecord.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int error = n < 0 ? errno : EIO;
    if (error == EPIPE) {
      if (Say) Say("standard output was closed");
      return TResult::Fatal;
    }
    Report(FStdoutReport, kStdoutName, error);
    return TResult::Failed;
  }
  if (auto said = FStdoutReport.Written(kStdoutName); said && Say) {
    Say(said->toLocal8Bit().toStdString());
  }
  return TResult::Written;
}
