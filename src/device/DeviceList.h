// The attached devices as the driver lists them, before any is opened: which of them
// are ours (the description begins with the prefix) and their serial numbers. The
// link's search and every choice of a device (the window's chooser, the capture
// command's --serial and --list) go through these, so one rule says which are ours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/D2xx.h"

inline constexpr std::uint32_t kListedDescriptionSize = 64;

struct TListedDevice {
  int Index = -1;           // the driver's list index when it was listed
  std::string Serial;       // the driver's bytes
  std::string Description;  // the driver's bytes
};

// The description (a NUL-terminated buffer of kListedDescriptionSize bytes) begins with
// `prefix`, byte for byte and in its case.
bool HasDevicePrefix(const char* description, const std::string& prefix);

// The listing of device `index`: its description, NUL-terminated in the buffer, or its
// serial number. False when the driver refuses it.
bool ListedDescription(const TD2xxApi& driver, FT_DWORD index,
                       char (&description)[kListedDescriptionSize]);
bool ListedSerial(const TD2xxApi& driver, FT_DWORD index, std::string& serial);

// The attached devices whose description begins with `prefix`, in the driver's order. A
// device whose description or serial number cannot be listed is left out: it could not
// be told apart from the others.
std::vector<TListedDevice> ListDevices(const TD2xxApi& driver, const std::string& prefix);
