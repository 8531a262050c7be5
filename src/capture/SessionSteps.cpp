// The source push: a step a session hands to the GUI thread.
#include <QByteArray>
#include <QStringList>
#include <array>
#include <cstdio>
#include <cstring>

#include "capture/ReadThread.h"

namespace {
constexpr std::uint32_t kPushReplyCapacity = 256;
constexpr std::uint32_t kChangeTimeout = 500;
constexpr std::uint32_t kPushStartTimeout = 500;
}  // namespace

QString SourceNames(const TSourceSet& sources) {
  QStringList names;
  for (const TMessageSource& source : kMessageSources)
    if (sources[source.Slot] != 0) names << QString::fromLatin1(source.Key);
  return names.isEmpty() ? QStringLiteral("нет") : names.join(QStringLiteral(", "));
}

bool TReadProcess::SetSource(const char* name, bool on) {
  TDeviceLink& link = FHost.SessionLink();
  std::array<char, kPushReplyCapacity> reply;
  char command[96];
  const int length =
      std::snprintf(command, sizeof command, "CHANGE_DEBUG:%s=%s", name, on ? "ON" : "OFF");
  link.SendCommand(command, static_cast<std::uint32_t>(length));
  std::uint32_t count = 0;
  link.ReadReply(reply.data(), kPushReplyCapacity, kChangeTimeout, count);
  const bool accepted = std::memcmp(reply.data(), "SET_OK", 6) == 0;
  FHost.AddLogLine(QString::fromLatin1(name) +
                   (accepted ? QStringLiteral("\t\tSET OK") : QStringLiteral("\t\tSET FAIL")));
  return accepted;
}

void TReadProcess::ApplySources() {
  TDeviceLink& link = FHost.SessionLink();
  FHost.AddLogLine(QStringLiteral("Установка источников сообщений..."));
  StopDebugOutput(link);  // debug text still waiting never reaches the log

  const TSourceSet& sources = FHost.SessionSources();
  // A refused source ends the changes, but not the session: the output is started
  // again with the sources set so far.
  const char* refused = nullptr;
  for (const TMessageSource& source : kMessageSources) {
    if (!SetSource(source.Flag, sources[source.Slot] != 0)) {
      refused = source.Key;
      break;
    }
  }
  // The first push is the session's start, which the window's event says.
  if (FPushes++ > 0 || refused != nullptr) {
    QString text = FPushes > 1 ? QStringLiteral("Категории отправлены заново: ")
                               : QStringLiteral("Категории отправлены: ");
    text += SourceNames(sources);
    if (refused != nullptr)
      text += QStringLiteral("; устройство отказало на %1, остальные не изменены")
                  .arg(QString::fromLatin1(refused));
    FHost.SessionEvent(text);
  }
  link.SendCommand(kStartCommand, sizeof kStartCommand - 1);
  // The device streams at once after its reply; what came with the reply is the
  // session's, for the reader to frame once this step is done.
  if (AwaitReply(link, "STARTED", kPushStartTimeout, FPushTail)) {
    FHost.AddLogLine(QStringLiteral("Установка источников сообщений завершена успешно"));
  }
}
