// The driver library over the kernel's serial driver, bound through the program's own
// binding, against USB serial bridges on umockdev's test bed: udev lists them, and each
// tty is a pseudo-terminal whose other end this test holds (reads what the driver
// writes, writes what the device would send, hangs up as a pulled device does).
#include <asm/termbits.h>
#include <fcntl.h>
#include <glib.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/UmockdevBed.h"
#include "FtDriverApi.h"
#include "device/DriverBinding.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// Bounds that only tell a wait that ended from one that hangs.
constexpr auto kNoHang = 5s;

long long MsSince(TClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
}

const TD2xxApi* gApi = nullptr;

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
    FNodes.reserve(16);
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
  std::vector<TTtyNode> FNodes;
};

TEST_F(TtyDriverTest, listsBridgesByUsbTopologyWithTheirTextsAndNoOtherTty) {
  AddBridge("1-10", "SER-1-10", "Zephyrion at 1-10");
  AddBridge("1-2", "SER-1-2", "Zephyrion at 1-2");
  AddBridge("1-3", "SER-OTHER", "Not a bridge", 0x1234);
  AddBridge("1-1.2", "SER-1-1.2", "Zephyrion at 1-1.2");
  AddBridge("1-1", "SER-1-1-LONGER-THAN-15", std::string(70, 'D'));
  ASSERT_FALSE(Bed.AddPlainTty("ttyS0").empty());

  ASSERT_EQ(Count(), 4u);
  const struct {
    const char* Serial;
    std::string Description;
  } expected[] = {
      {"SER-1-1-LONGER-", std::string(63, 'D')},
      {"SER-1-1.2", "Zephyrion at 1-1.2"},
      {"SER-1-2", "Zephyrion at 1-2"},
      {"SER-1-10", "Zephyrion at 1-10"},
  };
  for (std::uintptr_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Listed(i, ftapi::kBySerialNumber), expected[i].Serial);
    EXPECT_EQ(Listed(i, ftapi::kByDescription), expected[i].Description);
  }
  Listed(4, ftapi::kByDescription, ftapi::kDeviceNotFound);

  // The whole list at once, into a null-terminated array of buffers.
  char buffers[4][64] = {};
  char* list[] = {buffers[0], buffers[1], buffers[2], buffers[3], nullptr};
  FT_DWORD listed = 0;
  ASSERT_EQ(Api.FT_ListDevices(list, &listed, ftapi::kListAll | ftapi::kBySerialNumber),
            ftapi::kOk);
  EXPECT_EQ(listed, 4u);
  EXPECT_STREQ(buffers[3], "SER-1-10");
}

TEST_F(TtyDriverTest, aListingAsksForOneTextIntoABuffer) {
  AddBridge();
  char text[64];
  const FT_DWORD refused[] = {
      ftapi::kListByIndex,  // neither text
      ftapi::kListByIndex | ftapi::kBySerialNumber | ftapi::kByDescription, 0,
      ftapi::kListAll | ftapi::kByDescription,  // with no count address, below
  };
  for (FT_DWORD flags : refused) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(Api.FT_ListDevices(nullptr, (flags & ftapi::kListAll) ? nullptr : text, flags),
              ftapi::kInvalidParameter);
  }
  EXPECT_EQ(Api.FT_ListDevices(nullptr, text, ftapi::kListByIndex | ftapi::kByDescription),
            ftapi::kOk);  // index 0 is a null first argument
  EXPECT_EQ(Api.FT_ListDevices(nullptr, nullptr, ftapi::kListNumberOnly), ftapi::kInvalidParameter);
}

TEST_F(TtyDriverTest, aRemovedBridgeLeavesTheListAndItsHandleFails) {
  AddBridge("1-1", "FIRST");
  TTtyNode& second = AddBridge("1-2", "SECOND");
  AddBridge("1-3", "THIRD");
  FT_HANDLE handle = Open(1);
  ASSERT_EQ(Count(), 3u);

  Bed.Remove(second);
  EXPECT_EQ(Count(), 2u);
  EXPECT_EQ(Listed(1, ftapi::kBySerialNumber), "THIRD");
  FT_DWORD rx = 0, tx = 0, events = 0;
  EXPECT_EQ(Api.FT_GetStatus(handle, &rx, &tx, &events), ftapi::kIoError);
}

TEST_F(TtyDriverTest, deviceInfoGivesTypeIdsAndTextsAndTakesNullAddresses) {
  AddBridge("1-1", "ZD000123", "Zephyrion WiFi Debug");
  FT_HANDLE handle = Open(0);
  FT_DWORD type = 0, id = 0;
  char serial[16], description[64];
  ASSERT_EQ(Api.FT_GetDeviceInfo(handle, &type, &id, serial, description, nullptr), ftapi::kOk);
  EXPECT_EQ(type, ftapi::kDeviceType232R);
  EXPECT_EQ(id, 0x04036001u);
  EXPECT_STREQ(serial, "ZD000123");
  EXPECT_STREQ(description, "Zephyrion WiFi Debug");
  EXPECT_EQ(Api.FT_GetDeviceInfo(handle, nullptr, nullptr, serial, nullptr, nullptr), ftapi::kOk);
}

TEST_F(TtyDriverTest, openPutsTheLineInRawModeAndLaterOpensKeepItsSettings) {
  const TTtyNode& node = AddBridge();
  FT_HANDLE handle = Open(0);
  termios2 raw = LineSettings(node);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
  EXPECT_EQ(raw.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
  EXPECT_EQ(raw.c_cc[VMIN], 0);
  EXPECT_EQ(raw.c_cc[VTIME], 0);

  // The search's settings, then a later open that must not undo them.
  ASSERT_EQ(Api.FT_SetBaudRate(handle, 460800), ftapi::kOk);
  ASSERT_EQ(
      Api.FT_SetDataCharacteristics(handle, ftapi::kBits8, ftapi::kStopBits2, ftapi::kParityOdd),
      ftapi::kOk);
  Close(handle);
  handle = Open(0);
  const termios2 kept = LineSettings(node);
  EXPECT_EQ(kept.c_ospeed, 460800u);
  EXPECT_EQ(kept.c_cflag & CBAUD, static_cast<tcflag_t>(B460800));
  EXPECT_EQ(kept.c_cflag & kFormatSeen, CSTOPB | PARODD);
  EXPECT_EQ(kept.c_lflag & ICANON, 0u);
}

TEST_F(TtyDriverTest, ratesTakeTheStandardSettingOrAnyRateTheKernelAccepts) {
  const TTtyNode& node = AddBridge();
  FT_HANDLE handle = Open(0);
  const struct {
    const char* Call;
    FT_DWORD Rate;  // the divisor for FT_SetDivisor
    FT_STATUS Status;
    tcflag_t Setting;
    FT_DWORD Speed;
  } cases[] = {
      {"rate", 460800, ftapi::kOk, B460800, 460800}, {"rate", 9600, ftapi::kOk, B9600, 9600},
      {"rate", 250000, ftapi::kOk, BOTHER, 250000},  {"rate", 123457, ftapi::kOk, BOTHER, 123457},
      {"divisor", 12, ftapi::kOk, BOTHER, 250000},   {"divisor", 1, ftapi::kOk, B3000000, 3000000},
      {"rate", 0, ftapi::kInvalidBaudRate, 0, 0},    {"divisor", 0, ftapi::kInvalidParameter, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Call) + " " + std::to_string(c.Rate));
    const FT_STATUS status = std::string(c.Call) == "rate"
                                 ? Api.FT_SetBaudRate(handle, c.Rate)
                                 : Api.FT_SetDivisor(handle, static_cast<std::uint16_t>(c.Rate));
    ASSERT_EQ(status, c.Status);
    if (c.Status != ftapi::kOk) continue;
    const termios2 line = LineSettings(node);
    EXPECT_EQ(line.c_cflag & CBAUD, c.Setting);
    EXPECT_EQ(line.c_ospeed, c.Speed);
    EXPECT_EQ(line.c_ispeed, c.Speed);
  }
}

TEST_F(TtyDriverTest, characterFormatAndFlowControlReachTheLine) {
  const TTtyNode& node = AddBridge();
  FT_HANDLE handle = Open(0);
  const struct {
    std::uint8_t Bits, Stop, Parity;
    FT_STATUS Status;
    tcflag_t Flags;
  } formats[] = {
      {8, 2, 0, ftapi::kOk, CSTOPB},
      {7, 0, 1, ftapi::kOk, PARODD},
      {8, 0, 2, ftapi::kOk, 0},
      {8, 0, 3, ftapi::kOk, PARODD | CMSPAR},
      {8, 0, 4, ftapi::kOk, CMSPAR},
      {6, 0, 0, ftapi::kInvalidParameter, 0},
      {8, 1, 0, ftapi::kInvalidParameter, 0},
      {8, 0, 5, ftapi::kInvalidParameter, 0},
  };
  for (const auto& f : formats) {
    SCOPED_TRACE(::testing::Message() << int{f.Bits} << "/" << int{f.Stop} << "/" << int{f.Parity});
    ASSERT_EQ(Api.FT_SetDataCharacteristics(handle, f.Bits, f.Stop, f.Parity), f.Status);
    if (f.Status == ftapi::kOk) {
      EXPECT_EQ(LineSettings(node).c_cflag & kFormatSeen, f.Flags);
    }
  }

  const struct {
    std::uint16_t Flow;
    FT_STATUS Status;
    tcflag_t Control, Input;
  } flows[] = {
      {ftapi::kFlowRtsCts, ftapi::kOk, CRTSCTS, 0},
      {ftapi::kFlowXonXoff, ftapi::kOk, 0, IXON | IXOFF},
      {ftapi::kFlowNone, ftapi::kOk, 0, 0},
      {ftapi::kFlowDtrDsr, ftapi::kNotSupported, 0, 0},
      {0x0300, ftapi::kInvalidParameter, 0, 0},
  };
  for (const auto& f : flows) {
    SCOPED_TRACE(f.Flow);
    ASSERT_EQ(Api.FT_SetFlowControl(handle, f.Flow, 0x11, 0x13), f.Status);
    const termios2 line = LineSettings(node);
    EXPECT_EQ(line.c_cflag & CRTSCTS, f.Control);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF), f.Input);
    if (f.Flow == ftapi::kFlowXonXoff) {
      EXPECT_EQ(line.c_cc[VSTART], 0x11);
      EXPECT_EQ(line.c_cc[VSTOP], 0x13);
    }
  }
}

TEST_F(TtyDriverTest, anOpenNodeIsRefusedToASecondOpenAndToAnotherLockHolder) {
  const TTtyNode& node = AddBridge();
  FT_HANDLE first = Open(0);
  Open(0, ftapi::kDeviceNotOpened);
  Close(first);
  Close(Open(0));

  // Another program holding the node.
  const int other = ::open(node.SlavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  Open(0, ftapi::kDeviceNotOpened);
  ::close(other);
  Open(0);
}

TEST_F(TtyDriverTest, aReadReturnsWhatCameWhenItsTimeoutEnds) {
  const TTtyNode& node = AddBridge();
  FT_HANDLE handle = Open(0);
  ASSERT_EQ(Api.FT_SetTimeouts(handle, 300, 200), ftapi::kOk);
  Send(node, "HELLO");
  char buffer[16] = {};
  FT_DWORD got = 99;
  const auto start = TClock::now();
  ASSERT_EQ(Api.FT_Read(handle, buffer, 10, &got), ftapi::kOk);
  EXPECT_GE(MsSince(start), 290);
  EXPECT_LT(MsSince(start), 300 + 2000);
  EXPECT_EQ(std::string(buffer, got), "HELLO");
}

TEST_F(TtyDriverTest, aReadReturnsAsSoonAsItsWholeCountCame) {
  const TTtyNode& node = AddBridge();
  FT_HANDLE handle = Open(0);
  ASSERT_EQ(Api.FT_SetTimeouts(handle, 10000, 200), ftapi::kOk);
  char buffer[16] = {};
  FT_DWORD got = 0;
  Send(node, "0123456789");
  auto start = TClock::now();
  ASSERT_EQ(Api.FT_Read(handle, buffer, 10, &got), ftapi::kOk);
  EXPECT_EQ(std::string(buffer, got), "0123456789");
  EXPECT_LT(MsSince(start), 2000);

  // The second half comes while the read waits.
  Send(node, "ABCDE");
  std::thread late([&] {
    std::this_thread::sleep_for(150ms);
    Send(node, "FGHIJ");
  });
  start = TClock::now();
  ASSERT_EQ(Api.FT_Read(handle, buffer, 10, &got), ftapi::kOk);
  late.join();
  EXPECT_EQ(std::string(buffer, got), "ABCDEFGHIJ");
  EXPECT_LT(MsSince(start), 2000);
}

TEST_F(TtyDriverTest, aFreshDeviceReadsWithoutTimeoutAndTimeoutsSurviveCloseAndOpen) {
  const TTtyNode& node = AddBridge();
  FT_HANDLE handle = Open(0);
  char buffer[16] = {};
  FT_DWORD got = 0;
  auto read = std::async(std::launch::async, [&] { return Api.FT_Read(handle, buffer, 4, &got); });
  EXPECT_EQ(read.wait_for(600ms), std::future_status::timeout) << "a fresh device has no time-out";
  Send(node, "WXYZ");
  ASSERT_EQ(read.wait_for(kNoHang), std::future_status::ready);
  EXPECT_EQ(read.get(), ftapi::kOk);
  EXPECT_EQ(std::string(buffer, got), "WXYZ");

  ASSERT_EQ(Api.FT_SetTimeouts(handle, 200, 100), ftapi::kOk);
  Close(handle);
  handle = Open(0);
  const auto start = TClock::now();
  ASSERT_EQ(Api.FT_Read(handle, buffer, 4, &got), ftapi::kOk);
  EXPECT_EQ(got, 0u);
  EXPECT_GE(MsSince(start), 190);
  EXPECT_LT(MsSince(start), 200 + 2000);
}

TEST_F(TtyDriverTest, aWriteSendsItsBytesAndStopsAtItsTimeoutWhenTheLineIsFull) {
  const TTtyNode& node = AddBridge();
  FT_HANDLE handle = Open(0);
  ASSERT_EQ(Api.FT_SetTimeouts(handle, 1000, 200), ftapi::kOk);
  char command[] = "DEV_START_DEBUG";
  FT_DWORD written = 0;
  ASSERT_EQ(Api.FT_Write(handle, command, 15, &written), ftapi::kOk);
  EXPECT_EQ(written, 15u);
  EXPECT_EQ(Received(node, 15), "DEV_START_DEBUG");

  // The device's end reads nothing: the line fills up and the write time-out ends the call.
  std::vector<char> flood(4 << 20, 'x');
  const auto start = TClock::now();
  ASSERT_EQ(Api.FT_Write(handle, flood.data(), static_cast<FT_DWORD>(flood.size()), &written),
            ftapi::kOk);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, flood.size());
  EXPECT_GE(MsSince(start), 190);
  EXPECT_LT(MsSince(start), 200 + 2000);
}

TEST_F(TtyDriverTest, purgeDropsWhatWaitsAndStatusCountsIt) {
  const TTtyNode& node = AddBridge();
  FT_HANDLE handle = Open(0);
  ASSERT_EQ(Api.FT_SetTimeouts(handle, 100, 100), ftapi::kOk);
  Send(node, "STALE REPLY");
  ASSERT_EQ(WaitForQueued(handle, 11), 11u);
  FT_DWORD rx = 0, tx = 7, events = 7;
  ASSERT_EQ(Api.FT_GetStatus(handle, &rx, &tx, &events), ftapi::kOk);
  EXPECT_EQ(rx, 11u);
  EXPECT_EQ(tx, 0u);
  EXPECT_EQ(events, 0u);

  EXPECT_EQ(Api.FT_Purge(handle, 4), ftapi::kInvalidParameter);
  ASSERT_EQ(Api.FT_Purge(handle, ftapi::kPurgeRx), ftapi::kOk);
  ASSERT_EQ(Api.FT_GetQueueStatus(handle, &rx), ftapi::kOk);
  EXPECT_EQ(rx, 0u);
  char buffer[16];
  FT_DWORD got = 9;
  ASSERT_EQ(Api.FT_Read(handle, buffer, 4, &got), ftapi::kOk);
  EXPECT_EQ(got, 0u);

  Send(node, "AFTER");
  ASSERT_EQ(WaitForQueued(handle, 5), 5u);
  ASSERT_EQ(Api.FT_ResetDevice(handle), ftapi::kOk);
  ASSERT_EQ(Api.FT_GetQueueStatus(handle, &rx), ftapi::kOk);
  EXPECT_EQ(rx, 0u);
  EXPECT_EQ(Api.FT_Purge(handle, ftapi::kPurgeTx), ftapi::kOk);
}

TEST_F(TtyDriverTest, aDeviceThatGoesEndsAWaitingReadAndLaterCallsFail) {
  const struct {
    const char* How;
    void (*Unplug)(TTtyBed& bed, TTtyNode& node);
  } ways[] = {
      {"the bridge is removed", [](TTtyBed& bed, TTtyNode& node) { bed.Remove(node); }},
      {"the line hangs up",
       [](TTtyBed&, TTtyNode& node) {
         ::close(node.Master);
         node.Master = -1;
       }},
      {"only the node goes",
       [](TTtyBed& bed, TTtyNode& node) {
         ::unlink((bed.NodeDir() + node.DevNode.substr(node.DevNode.rfind('/'))).c_str());
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.How);
    // A USB path of its own each time: the bed cannot plug a removed path in again.
    TTtyNode& node = AddBridge("3-" + std::to_string(&way - ways + 1));
    const FT_DWORD index = Count() - 1;
    FT_HANDLE handle = Open(static_cast<int>(index));
    ASSERT_EQ(Api.FT_SetTimeouts(handle, 10000, 200), ftapi::kOk);
    Send(node, "ABC");
    char buffer[16];
    FT_DWORD got = 0;
    auto read =
        std::async(std::launch::async, [&] { return Api.FT_Read(handle, buffer, 10, &got); });
    std::this_thread::sleep_for(200ms);
    const auto start = TClock::now();
    way.Unplug(Bed, node);
    ASSERT_EQ(read.wait_for(kNoHang), std::future_status::ready) << "the read hangs";
    EXPECT_EQ(read.get(), ftapi::kIoError);
    EXPECT_LT(MsSince(start), 3000);
    EXPECT_EQ(std::string(buffer, got), "ABC");

    FT_DWORD rx = 0, tx = 0, events = 0;
    EXPECT_EQ(Api.FT_GetStatus(handle, &rx, &tx, &events), ftapi::kIoError);
    EXPECT_EQ(Api.FT_Read(handle, buffer, 1, &got), ftapi::kIoError);
  }
}

TEST_F(TtyDriverTest, latencyGoesToTheKernelAttributeOrIsAHintWhereThereIsNone) {
  const TTtyNode& node = AddBridge();
  FT_HANDLE handle = Open(0);
  ASSERT_EQ(Bed.LatencyTimer(node), 16);
  ASSERT_EQ(Api.FT_SetLatencyTimer(handle, 1), ftapi::kOk);
  EXPECT_EQ(Bed.LatencyTimer(node), 1);
  EXPECT_EQ(Api.FT_SetLatencyTimer(handle, 0), ftapi::kInvalidParameter);
  EXPECT_EQ(Bed.LatencyTimer(node), 1);

  // No attribute, and a pseudo-terminal has no low-latency flag either.
  Bed.RemoveLatencyTimer(node);
  EXPECT_EQ(Api.FT_SetLatencyTimer(handle, 2), ftapi::kOk);
}

TEST_F(TtyDriverTest, callsOnAClosedOrNeverIssuedHandleAreRefused) {
  AddBridge();
  FT_HANDLE closed = Open(0);
  Close(closed);
  FT_HANDLE reopened = Open(0);
  ASSERT_NE(reopened, closed) << "handles are never reused";
  const FT_HANDLE handles[] = {closed, nullptr, reinterpret_cast<FT_HANDLE>(0xdead0)};
  for (FT_HANDLE handle : handles) {
    SCOPED_TRACE(handle);
    char buffer[64];
    FT_DWORD a = 0, b = 0, c = 0;
    EXPECT_EQ(Api.FT_Close(handle), ftapi::kInvalidHandle);
    EXPECT_EQ(Api.FT_ResetDevice(handle), ftapi::kInvalidHandle);
    EXPECT_EQ(Api.FT_Purge(handle, ftapi::kPurgeRx), ftapi::kInvalidHandle);
    EXPECT_EQ(Api.FT_Read(handle, buffer, 4, &a), ftapi::kInvalidHandle);
    EXPECT_EQ(Api.FT_Write(handle, buffer, 4, &a), ftapi::kInvalidHandle);
    EXPECT_EQ(Api.FT_SetDivisor(handle, 12), ftapi::kInvalidHandle);
    EXPECT_EQ(Api.FT_SetTimeouts(handle, 1, 1), ftapi::kInvalidHandle);
    EXPECT_EQ(Api.FT_SetBaudRate(handle, 9600), ftapi::kInvalidHandle);
    EXPECT_EQ(Api.FT_GetDeviceInfo(handle, &a, &b, buffer, buffer, nullptr), ftapi::kInvalidHandle);
    EXPECT_EQ(Api.FT_GetStatus(handle, &a, &b, &c), ftapi::kInvalidHandle);
    EXPECT_EQ(Api.FT_GetQueueStatus(handle, &a), ftapi::kInvalidHandle);
    EXPECT_EQ(Api.FT_SetRts(handle), ftapi::kInvalidHandle);
    EXPECT_EQ(Api.FT_SetDataCharacteristics(handle, 8, 0, 0), ftapi::kInvalidHandle);
    EXPECT_EQ(Api.FT_SetFlowControl(handle, 0, 0, 0), ftapi::kInvalidHandle);
    EXPECT_EQ(Api.FT_SetLatencyTimer(handle, 1), ftapi::kInvalidHandle);
  }
  // Null out-addresses on a good handle.
  FT_DWORD a = 0;
  char buffer[4];
  EXPECT_EQ(Api.FT_Open(0, nullptr), ftapi::kInvalidParameter);
  EXPECT_EQ(Api.FT_Read(reopened, buffer, 4, nullptr), ftapi::kInvalidParameter);
  EXPECT_EQ(Api.FT_Read(reopened, nullptr, 4, &a), ftapi::kInvalidParameter);
  EXPECT_EQ(Api.FT_Write(reopened, buffer, 4, nullptr), ftapi::kInvalidParameter);
  EXPECT_EQ(Api.FT_GetStatus(reopened, &a, nullptr, &a), ftapi::kInvalidParameter);
  EXPECT_EQ(Api.FT_GetQueueStatus(reopened, nullptr), ftapi::kInvalidParameter);
  EXPECT_EQ(Api.FT_Open(-1, &closed), ftapi::kDeviceNotFound);
  EXPECT_EQ(Api.FT_Open(1, &closed), ftapi::kDeviceNotFound);
}

TEST_F(TtyDriverTest, aStatusQueryRunsBesideAWaitingReadAndACloseEndsTheRead) {
  const TTtyNode& node = AddBridge();
  FT_HANDLE handle = Open(0);
  char buffer[16];
  FT_DWORD got = 0;
  // No time-out: only the close can end this read.
  auto read = std::async(std::launch::async, [&] { return Api.FT_Read(handle, buffer, 10, &got); });
  Send(node, "XYZ");
  for (int i = 0; i < 20; ++i) {
    FT_DWORD rx = 0, tx = 0, events = 0;
    ASSERT_EQ(Api.FT_GetStatus(handle, &rx, &tx, &events), ftapi::kOk);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(read.wait_for(0ms), std::future_status::timeout);

  const auto start = TClock::now();
  Close(handle);
  ASSERT_EQ(read.wait_for(kNoHang), std::future_status::ready) << "the read hangs";
  const FT_STATUS status = read.get();
  EXPECT_TRUE(status == ftapi::kInvalidHandle || status == ftapi::kIoError) << status;
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_EQ(std::string(buffer, got), "XYZ");
  FT_DWORD rx = 0;
  EXPECT_EQ(Api.FT_GetQueueStatus(handle, &rx), ftapi::kInvalidHandle);
  // The descriptor went with the last user: the node is free for the next open.
  Close(Open(0));
}

// Root opens any node, so the refusal met by a user outside the serial group is played
// by a child process that gives up root before it opens.
TEST_F(TtyDriverTest, aNodeTheUserMayNotOpenIsRefusedAndExplainedOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const TTtyNode& node = AddBridge();
  // The other user lists through the bed and reaches the node's link; the pseudo-terminal
  // itself stays root's (mode 0620).
  gchar* bedRoot = umockdev_testbed_get_root_dir(Bed.Bed());
  ASSERT_EQ(::chmod(bedRoot, 0755), 0);
  g_free(bedRoot);
  ASSERT_EQ(::chmod(Bed.NodeDir().c_str(), 0755), 0);
  const std::string report = Bed.NodeDir() + "/stderr.txt";

  constexpr int kCannotDropRoot = 77;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int err = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) ::_exit(kCannotDropRoot);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(kCannotDropRoot);
    int failures = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
      FT_HANDLE handle = nullptr;
      if (gApi->FT_Open(0, &handle) != ftapi::kDeviceNotOpened || handle != nullptr) ++failures;
    }
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  ::unlink(report.c_str());
  if (WEXITSTATUS(status) == kCannotDropRoot) GTEST_SKIP() << "could not become another user";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "opens not refused as not opened";

  const std::string said = text.str();
  const std::string link = Bed.NodeDir() + node.DevNode.substr(node.DevNode.rfind('/'));
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find(link), std::string::npos) << said;
  EXPECT_NE(said.find(std::strerror(EACCES)), std::string::npos) << said;
  EXPECT_NE(said.find("sudo usermod -aG dialout $USER"), std::string::npos) << said;
}

}  // namespace

int main(int argc, char** argv) {
  // The wrapper's preload comes ahead of the address sanitizer's runtime; the re-run under
  // the wrapper inherits this.
  std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
  if (asan.find("verify_asan_link_order") == std::string::npos)
    ::setenv("ASAN_OPTIONS",
             (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
  EnterUmockdevBed(argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
