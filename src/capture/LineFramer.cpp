/*
 * Measures elapsed ticks for the silence test.
 */
#include "capture/LineFramer.h"

#include "platform/Clock.h"

std::uint32_t TicksSince(std::uint32_t then, std::uint32_t now) {
  // From 4294967290 to 5 this gives 5 + 5 = 10.
  return now >= then ? now - then : 4294967295u - then + now;
}

std::uint32_t TicksSince(std::uint32_t then) {
  return TicksSince(then, platform::GetTickCount());
}
