// What the log says when capture records fail to reach the file. A failing disk
// fails every record at the link's rate, so the first failure is said at once and
// later ones at most once per interval, with the count of records lost meanwhile;
// the recovery is said once, with the count of the records lost in all.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

class TCaptureReport {
 public:
  static constexpr std::uint32_t kIntervalMs = 5000;

  // A record did not reach the file; `now` is a millisecond tick. Returns the
  // line to log, if one is due.
  std::optional<QString> Failed(const QString& fileName, int error, std::uint32_t now);
  // A record reached the file. Returns the line to log after a failure.
  std::optional<QString> Written(const QString& fileName);

  // The reason, as the log says it.
  static QString Reason(int error);

 private:
  bool FFailing = false;
  std::uint32_t FLastReport = 0;
  std::uint64_t FLostSinceReport = 0;
  std::uint64_t FLostInAll = 0;
};
