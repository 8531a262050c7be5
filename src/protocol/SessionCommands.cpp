#include "protocol/SessionCommands.h"

#include <array>
#include <cstdint>

#include "platform/Clock.h"

void StopDebugOutput(TDeviceLink& link) {
  constexpr std::uint32_t kReplyCapacity = 256;
  constexpr std::uint32_t kStopTimeout = 200;
  std::array<char, kReplyCapacity> reply;
  std::uint32_t count = 0;
  link.SendCommand(kStopCommand, sizeof kStopCommand - 1);
  link.ReadReply(reply.data(), kReplyCapacity, kStopTimeout, count);
  platform::Sleep(10);
  link.PurgeReceive();  // debug text and the reply never reach anyone
}
