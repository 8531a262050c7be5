// Which device the capture works with. The device link's search takes a preferred
// serial number only while it is listed and another device otherwise; the capture
// must never take another, so the link is given a view of the driver in which only
// the device with that serial number is listed. Everything else passes through to
// the driver unchanged. Which devices are ours is device/DeviceList's rule.
#pragma once

#include <string>
#include <vector>

#include "device/D2xx.h"
#include "device/DeviceList.h"

// The driver as the link sees it: every device, or (once SetSerial was called with a
// serial number) only the device with that serial number. One per process: the
// driver's entry points carry no context of their own.
class TDeviceChoice {
 public:
  explicit TDeviceChoice(const TD2xxApi& driver);
  ~TDeviceChoice();
  TDeviceChoice(const TDeviceChoice&) = delete;
  TDeviceChoice& operator=(const TDeviceChoice&) = delete;

  // Empty: every device is listed.
  void SetSerial(const std::string& serial);
  const std::string& Serial() const;
  const TD2xxApi& Api() const { return FApi; }

 private:
  TD2xxApi FApi;
};
