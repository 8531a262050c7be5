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

bool AwaitReply(TDeviceLink& link, std::string_view word, std::uint32_t timeout,
                std::string& after) {
  after.clear();
  const std::uint32_t pollPeriod = std::max<std::uint32_t>(1, timeout / 50);
  std::vector<char> chunk;
  std::string seen;
  const std::uint32_t start = platform::GetTickCount();
  while (platform::GetTickCount() - start <= timeout) {
    FT_DWORD waiting = 0;
    if (!link.GetStatus(waiting)) return false;
    if (waiting == 0) {
      platform::Sleep(pollPeriod);
      continue;
    }
    // Everything waiting, however much: a fast stream after the reply must neither
    // bury it nor be left to start the session's reading in the middle of a line.
    chunk.resize(waiting);
    FT_DWORD got = 0;
    if (!link.Read(chunk.data(), waiting, got)) return false;
    seen.append(chunk.data(), std::min<FT_DWORD>(got, waiting));
    const std::size_t compared = std::min(seen.size(), word.size());
    if (seen.compare(0, compared, word.substr(0, compared)) != 0) return false;
    if (seen.size() < word.size()) continue;
    const std::size_t lineEnd = seen.find_first_of("\r\n", word.size());
    if (lineEnd == std::string::npos) continue;  // the reply's line goes on
    const std::size_t next = seen.find_first_not_of("\r\n", lineEnd);
    if (next != std::string::npos) after.assign(seen, next);
    return true;
  }
  // The word came but its line did not end in time: still the reply asked for.
  return seen.size() >= word.size();
}
