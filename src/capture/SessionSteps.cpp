// The source push: a step a session hands to the GUI thread.
#include <QByteArray>
#include <array>
#include <cstdio>
#include <cstring>

#include "capture/ReadThread.h"

namespace {
constexpr std::uint32_t kPushReplyCapacity = 256;
constexpr std::uint32_t kChangeTimeout = 500;
constexpr std::uint32_t kPushStartTimeout = 500;
}  // namespace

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
  for (const TMessageSource& source : kMessageSources) {
    if (!SetSource(source.Flag, sources[source.Slot] != 0)) break;
  }
  link.SendCommand(kStartCommand, sizeof kStartCommand - 1);
  // The device streams at once after its reply; what came with the reply is the
  // session's, for the reader to frame once this step is done.
  if (AwaitReply(link, "STARTED", kPushStartTimeout, FPushTail)) {
    FHost.AddLogLine(QStringLiteral("Установка источников сообщений завершена успешно"));
  }
}
