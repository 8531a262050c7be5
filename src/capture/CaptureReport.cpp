/*
 * Keeps the state of one outage between calls: Failed opens it and counts the losses, Written
 * closes it by resetting the object, so the next failure is again reported at once. Both return
 * the text and leave logging to the caller.
 */
#include "capture/CaptureReport.h"

#include <cerrno>
#include <cstring>

QString TCaptureReport::Reason(int error) {
  switch (error) {
    case ENOSPC: return QStringLiteral("нет места на диске");
#ifdef EDQUOT  // no disk quotas in MinGW's C library
    case EDQUOT: return QStringLiteral("превышена дисковая квота");
#endif
    // Windows' sharing violation: another program holds the file without sharing it.
    case EBUSY: return QStringLiteral("файл открыт другой программой");
    case EFBIG: return QStringLiteral("превышен допустимый размер файла");
    case EIO: return QStringLiteral("ошибка ввода-вывода");
    default: return QString::fromLocal8Bit(std::strerror(error));
  }
}

std::optional<QString> TCaptureReport::Failed(const QString& fileName, int error,
                                              std::uint32_t now) {
  ++FLostInAll;
  // The unsigned difference holds across the tick's wrap: from 4294967000 to 704 is 1000 ms, below
  // 5000, so this loss is only counted.
  if (FFailing && static_cast<std::uint32_t>(now - FLastReport) < kIntervalMs) {
    ++FLostSinceReport;
    return std::nullopt;
  }
  QString text = QStringLiteral("Не удалось записать в файл ") + fileName +
                 QStringLiteral(": ") + Reason(error);
  // Counts the records kept silent since the last report; the present one is what this line itself
  // reports.
  if (FLostSinceReport > 0) {
    text += QStringLiteral(" (ещё потеряно записей: %1)").arg(FLostSinceReport);
  }
  FFailing = true;
  FLastReport = now;
  FLostSinceReport = 0;
  return text;
}

std::optional<QString> TCaptureReport::Written(const QString& fileName) {
  if (!FFailing) return std::nullopt;
  // Built before the reset below, which clears the total it quotes.
  const QString text = QStringLiteral("Запись в файл ") + fileName +
                       QStringLiteral(" возобновлена, потеряно записей: %1").arg(FLostInAll);
  *this = TCaptureReport();
  return text;
}
