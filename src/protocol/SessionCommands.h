// The debug session's commands, and the stop that every exchange with a device
// whose output may still be on begins with.
#pragma once

#include "device/DeviceLink.h"

inline constexpr char kStartCommand[] = "DEV_START_DEBUG";
inline constexpr char kStopCommand[] = "DEV_STOP_DEBUG";

// Stops the device's debug output and empties the receive queue: "DEV_STOP_DEBUG",
// its reply read for up to 200 ms and not examined, a 10 ms pause for the line in
// flight and the reply, then a purge. The device may have been left streaming (a
// session cut off, a stop lost), and its text would bury the replies that follow.
void StopDebugOutput(TDeviceLink& link);
