// What the tty driver's suites share: the library bound through the program's own
// binding, and USB serial bridges on umockdev's test bed whose ttys are pseudo-terminals
// this test holds the other end of (it reads what the driver writes, writes what the
// device would send, hangs up as a pulled device does).
#pragma once

#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "../support/UmockdevBed.h"
#include "FtDriverApi.h"
#include "device/DriverBinding.h"

namespace ttytest {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// Bounds that only tell a wait that ended from one that hangs.
constexpr auto kNoHang = 5s;

inline long long MsSince(TClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
}

inline const TD2xxApi* gApi = nullptr;

// The character format bits a pseudo-terminal keeps: it forces 8 bits without parity
// (CSIZE, PARENB) whatever is set, so only these show what the driver asked for.
constexpr tcflag_t kFormatSeen = CSTOPB | PARODD | CMSPAR;

class TtyDriverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Kept for the life of the process, as the program keeps its driver.
    if (gApi == nullptr) {
      static auto module = LoadDriver(ZEPHYRION_TTY_DRIVER_DIR);
      if (module) gApi = &module->Api;
    }
  }

  void SetUp() override {
    ASSERT_NE(gApi, nullptr) << "the tty driver did not bind from " ZEPHYRION_TTY_DRIVER_DIR;
    ASSERT_TRUE(Bed.IsReady());
  }

  void TearDown() override {
    for (FT_HANDLE handle : FHandles) Api.FT_Close(handle);
    for (TTtyNode& node : FNodes)
      if (node.Master >= 0) ::close(node.Master);
  }

  // A bridge with a serial of its own: time-outs are kept per serial for the process.
  TTtyNode& AddBridge(const std::string& usbName = "1-1", std::string serial = "",
                      const std::string& product = "Zephyrion WiFi Debug",
                      std::uint16_t vendor = 0x0403) {
    static int next = 0;
    if (serial.empty()) serial = "ZD" + std::to_string(100000 + next++);
    TTtyNode node;
    EXPECT_TRUE(Bed.AddBridge(usbName, product, serial, node, vendor));
    FNodes.push_back(node);
    return FNodes.back();
  }

  FT_HANDLE Open(int index, FT_STATUS expected = ftapi::kOk) {
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(Api.FT_Open(index, &handle), expected) << "open of device " << index;
    if (handle != nullptr) FHandles.push_back(handle);
    return handle;
  }

  void Close(FT_HANDLE handle) {
    EXPECT_EQ(Api.FT_Close(handle), ftapi::kOk);
    std::erase(FHandles, handle);
  }

  FT_DWORD Count() {
    FT_DWORD count = 0xFFFF;
    EXPECT_EQ(Api.FT_ListDevices(&count, nullptr, ftapi::kListNumberOnly), ftapi::kOk);
    return count;
  }

  std::string Listed(std::uintptr_t index, FT_DWORD what, FT_STATUS expected = ftapi::kOk) {
    char text[64];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(Api.FT_ListDevices(reinterpret_cast<void*>(index), text, ftapi::kListByIndex | what),
              expected);
    return expected == ftapi::kOk ? std::string(text) : std::string();
  }

  // What the device sends.
  static void Send(const TTtyNode& node, const std::string& bytes) {
    ASSERT_EQ(::write(node.Master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // What reached the device, until `count` bytes came or a second passed.
  static std::string Received(const TTtyNode& node, std::size_t count) {
    std::string got;
    const auto until = TClock::now() + 1s;
    while (got.size() < count && TClock::now() < until) {
      pollfd fd{node.Master, POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(node.Master, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  // The line's settings as the kernel holds them, seen from the device's end.
  static termios2 LineSettings(const TTtyNode& node) {
    termios2 settings{};
    EXPECT_EQ(::ioctl(node.Master, TCGETS2, &settings), 0) << std::strerror(errno);
    return settings;
  }

  FT_DWORD WaitForQueued(FT_HANDLE handle, FT_DWORD count) {
    FT_DWORD rx = 0;
    const auto until = TClock::now() + kNoHang;
    while (TClock::now() < until) {
      EXPECT_EQ(Api.FT_GetQueueStatus(handle, &rx), ftapi::kOk);
      if (rx >= count) break;
      std::this_thread::sleep_for(5ms);
    }
    return rx;
  }

  TTtyBed Bed;
  const TD2xxApi& Api = *gApi;

 private:
  std::vector<FT_HANDLE> FHandles;
  std::deque<TTtyNode> FNodes;  // stays where it is: tests hold references
};

}  // namespace ttytest
