// The debug session's commands, and the stop that every exchange with a device
// whose output may still be on begins with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "device/DeviceLink.h"

inline constexpr char kStartCommand[] = "DEV_START_DEBUG";
inline constexpr char kStopCommand[] = "DEV_STOP_DEBUG";

// Stops the device's debug output and empties the receive queue: "DEV_STOP_DEBUG",
// its reply read for up to 200 ms and not examined, a 10 ms pause for the line in
// flight and the reply, then a purge. The device may have been left streaming (a
// session cut off, a stop lost), and its text would bury the replies that follow.
void StopDebugOutput(TDeviceLink& link);

// Reads a reply that the device may follow at once with debug text, as it does
// after "STARTED": takes what arrives, as it arrives, until the reply's line is whole
// or `timeout` ms have passed. True when the reply begins with `word`; `after` then
// holds the bytes that came after the reply's line end, the device's first debug
// text, which belongs to the session and not to the reply. False as soon as the
// bytes differ from the word, at the time-out without it, or when the device fails.
bool AwaitReply(TDeviceLink& link, std::string_view word, std::uint32_t timeout,
                std::string& after);
