#include "protocol/SessionCommands.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"

void StopDebugOutput(TDeviceLink& link) {
  constexpr std::uint32_t kStopTimeout = 200;
  constexpr std::string_view kStopped = "STOPPED";
  link.SendCommand(kStopCommand, sizeof kStopCommand - 1);
  // A device streaming fast still sends what it had queued before its reply: take
  // everything that comes until the reply is among it or the stop time-out has
  // passed, so that no debug text is left on its way after the purge.
  std::vector<char> chunk;
  std::string seen;  // the end of what came, long enough to hold a reply cut in two
  const std::uint32_t start = platform::GetTickCount();
  while (platform::GetTickCount() - start < kStopTimeout) {
    FT_DWORD waiting = 0;
    if (!link.GetStatus(waiting)) break;
    if (waiting == 0) {
      platform::Sleep(2);
      continue;
    }
    chunk.resize(waiting);
    FT_DWORD got = 0;
    if (!link.Read(chunk.data(), waiting, got)) break;
    seen.append(chunk.data(), std::min<FT_DWORD>(got, waiting));
    if (seen.find(kStopped) != std::string::npos) break;
    if (seen.size() >= kStopped.size()) seen.erase(0, seen.size() - (kStopped.size() - 1));
  }
  platform::Sleep(10);
  link.PurgeReceive();  // debug text and the reply never reach anyone
}
