// The device link: finding, opening, configuring and closing the one Zephyrion
// device, writing commands and reading timed replies. None of the operations
// raises or shows anything; failures come back as results.
//
// The handle is shared by the GUI thread (search, version read, probe, status
// query, source push) and the reader thread (a debug session). Whoever opens the
// device owns the handle until it closes it: an open while another user holds it
// is refused without calling the driver, and the close and the other thread's
// status query are serialised, so neither side ever shares, overwrites or uses
// after closing the other's handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "device/D2xx.h"
#include "device/DeviceList.h"

class TDeviceLink {
 public:
  // Link settings that the search and every open apply.
  static constexpr FT_DWORD kBaudRate = 460800;
  static constexpr FT_DWORD kReadTimeout = 1000;
  static constexpr FT_DWORD kWriteTimeout = 200;
  static constexpr std::uint8_t kLatencyTimer = 1;
  static constexpr std::uint32_t kDescriptionSize = 64;
  static constexpr std::uint32_t kSerialSize = 16;

  // Without a driver every operation returns its empty result and calls nothing.
  void SetDriver(const TD2xxApi* api) { FApi = api; }
  const TD2xxApi* Driver() const { return FApi; }

  // Lists the devices, opens the one to take among those whose description begins with
  // FDevicePrefix (the preferred serial number's when it is listed and can be opened,
  // else the first), configures the link and reads its serial number into `serial`;
  // closes it again.
  bool FindDevice(std::string& serial);
  // The serial number the search takes when that device is listed among ours; empty:
  // the first, as ever. For the thread that searches.
  void SetPreferredSerial(const std::string& serial) { FPreferredSerial = serial; }
  const std::string& PreferredSerial() const { return FPreferredSerial; }
  // How many of the devices the last search listed were ours (0 when it could not list).
  int MatchCount() const { return FMatchCount; }
  // Our devices as the driver lists them now; none without a driver.
  std::vector<TListedDevice> ListDevices() const;
  // Opens the found device, confirms it is the one the search found (description
  // with the prefix, the serial number the search read) and applies the link
  // settings. False, with the device closed again, when it is another device or a
  // setting fails.
  bool OpenDevice();
  void CloseDevice();
  void SendCommand(const char* text, std::uint32_t length);
  std::uint32_t ReadReply(char* buffer, std::uint32_t capacity, std::uint32_t timeout,
                          std::uint32_t& count);
  // Reads a reply of up to n bytes as it arrives. It ends when the bytes read hold
  // a line end, when n bytes came, when the queue stayed quiet for a settle period
  // (a fiftieth of the read time-out) after the first bytes, when the driver
  // fails, or after the read time-out; returns the number of bytes read.
  std::uint32_t ReadRaw(char* buffer, std::uint32_t n);

  // Empties the receive queue of the open device; the result is not examined.
  void PurgeReceive();
  // Bytes waiting on the open device, for the handle's owner. False when the
  // device is closed or the driver reports a failure.
  bool GetStatus(FT_DWORD& rxBytes);
  // Reads exactly what the owner asks for; false on a closed device or a failure.
  bool Read(void* buffer, FT_DWORD toRead, FT_DWORD& returned);
  // A status query from the thread that does not own the handle (the presence
  // check during a session). False only when the driver reports a failure on a
  // handle that is open; a handle closed meanwhile is not a failure.
  bool QueryStatusOfHeldDevice();

  std::string FDevicePrefix;
  std::atomic<std::uint8_t> FDeviceFound{0};
  std::atomic<std::int32_t> FDeviceIndex{0};
  std::atomic<FT_HANDLE> FDeviceHandle{nullptr};

 private:
  // Stores a freshly opened handle unless another user holds the device.
  bool OpenInto(int index);
  // The five link settings, in their order; false at the first that fails.
  bool Configure(FT_HANDLE h);
  bool HasPrefix(const char* description) const {
    return HasDevicePrefix(description, FDevicePrefix);
  }
  // The open device is the one the last successful search found. Called with
  // FHandleLock held.
  bool IsFoundDevice(FT_HANDLE h) const;

  const TD2xxApi* FApi = nullptr;
  std::mutex FHandleLock;
  // The serial number the last successful search read; guarded by FHandleLock,
  // since a session opens the device from its own thread.
  std::string FDeviceSerial;
  std::string FPreferredSerial;
  int FMatchCount = 0;
};
