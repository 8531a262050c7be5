// One open serial port: its descriptor, the settings it takes, and reads and writes that
// wait with time-outs and notice a device that went away.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "FtDriverApi.h"
#include "TtyEnumerate.h"

namespace ztty {

using ftapi::Dword;
using ftapi::Status;

// Read and write time-outs in ms (0: none). Kept per device for the life of the process,
// so that settings made while the device was open last over later opens.
struct TTimeouts {
  Dword Read = 0;
  Dword Write = 0;
};
TTimeouts TimeoutsOf(const std::string& key);
void StoreTimeouts(const std::string& key, TTimeouts timeouts);

class TTtyPort {
 public:
  // Opens the device's node exclusively in raw mode, its queues emptied.
  static Status Open(const TTtyDevice& device, std::shared_ptr<TTtyPort>& port);
  ~TTtyPort();
  TTtyPort(const TTtyPort&) = delete;
  TTtyPort& operator=(const TTtyPort&) = delete;

  const TTtyDevice& Device() const { return FDevice; }

  // Marks the port closed and wakes every call waiting on it; the descriptor itself is
  // closed when the last user lets go of the port.
  void Shutdown();

  Status Read(void* buffer, Dword toRead, Dword* returned);
  Status Write(const void* buffer, Dword toWrite, Dword* written);
  Status QueueStatus(Dword* rxBytes, Dword* txBytes);
  // mask: the interface's purge bits; both means both queues.
  Status Purge(Dword mask);

  // TtySettings.cpp
  Status SetBaudRate(Dword rate);
  Status SetDataCharacteristics(std::uint8_t wordLength, std::uint8_t stopBits,
                                std::uint8_t parity);
  Status SetFlowControl(std::uint16_t flowControl, std::uint8_t xon, std::uint8_t xoff);
  Status SetLatencyTimer(std::uint8_t milliseconds);
  Status SetRts();

  // kOk while the port is open and its device still there; else kInvalidHandle (closed)
  // or kIoError (gone).
  Status Check();

 private:
  TTtyPort(const TTtyDevice& device, int fd, int wake, dev_t rdev);
  Status Lost();
  Status Failed(int error);
  // Reads the termios, lets `change` edit it and sets it again (TCSANOW).
  template <typename F>
  Status ChangeSettings(F&& change);
  bool NodeGone() const;
  bool HungUp() const;

  const TTtyDevice FDevice;
  const int FFd;
  const int FWake;  // eventfd, signalled at Shutdown
  const dev_t FRdev;
  std::atomic<bool> FClosed{false};
  std::atomic<bool> FVanished{false};
  std::mutex FSettingsMutex;  // one read-modify-write of the termios at a time
};

}  // namespace ztty
