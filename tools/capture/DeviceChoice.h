// Which device the capture works with. The device link's search takes the first
// device whose description has the prefix; to take the one with a given serial
// number instead, the link is given a view of the driver in which only that device
// is listed. Everything else passes through to the driver unchanged.
#pragma once

#include <string>
#include <vector>

#include "device/D2xx.h"

struct TListedDevice {
  std::string Serial;
  std::string Description;
};

// The attached devices whose description begins with `prefix`, in the driver's order.
std::vector<TListedDevice> ListDevices(const TD2xxApi& driver, const std::string& prefix);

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
