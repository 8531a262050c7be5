// The firmware version exchange with the found device.
#pragma once

#include "device/DeviceLink.h"
#include "protocol/FirmwareVersion.h"

inline constexpr char kVersionCommand[] = "FL_READ_VERSION$";

// Opens the device, sends the version command and reads the reply until one
// parses (at most 19 attempts), then closes the device. True when `firmware`
// now describes a parsed reply.
bool QueryFirmwareVersion(TDeviceLink& link, TFirmwareVersion& firmware);
