#include "protocol/VersionQuery.h"

#include <algorithm>

#include "platform/Clock.h"
#include "protocol/SessionCommands.h"

bool QueryFirmwareVersion(TDeviceLink& link, TFirmwareVersion& firmware) {
  if (!link.OpenDevice()) return false;
  // A device still streaming would answer with debug text where the version should be.
  StopDebugOutput(link);
  constexpr std::uint32_t kReplyMax = 100;
  constexpr std::uint32_t kReplyMin = 9;
  bool parsed = false;
  // A counter from 20, decremented before each attempt: 19 attempts.
  for (int left = 20; --left > 0;) {
    link.PurgeReceive();
    link.SendCommand(kVersionCommand, sizeof kVersionCommand - 1);
    char reply[kReplyMax + 1];
    // A driver never reports more than asked; the bound keeps the zero byte inside.
    const std::uint32_t got = std::min(link.ReadRaw(reply, kReplyMax), kReplyMax);
    reply[got] = '\0';
    // "Unknown" is the one reply shorter than a version.
    if (got < kReplyMin && !TFirmwareVersion::IsUnknownReply(reply)) {
      platform::Sleep(100);
      continue;
    }
    if (firmware.Parse(reply)) {
      parsed = true;
      break;
    }
  }
  link.CloseDevice();
  return parsed;
}
