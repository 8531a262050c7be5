// The device link against the simulated device, through the program's own binding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../sim/ZephyrionSim.h"
#include "../support/VirtualClock.h"
#include "device/DeviceLink.h"
#include "device/DriverBinding.h"
#include "protocol/VersionQuery.h"

namespace {

class DeviceLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zsim_control_enable(0);
    zsim_reset();
    zsim_clear_devices();
    Driver = LoadDriver(ZEPHYRION_SIM_DIR);
    ASSERT_NE(Driver, nullptr);
    Link.SetDriver(&Driver->Api);
    Link.FDevicePrefix = "Zephyrion";
  }
  void TearDown() override {
    Link.CloseDevice();
    EXPECT_EQ(zsim_misuse_count(), 0) << MisuseReport();
  }
  static std::string MisuseReport() {
    char buf[4096] = {};
    zsim_misuse_report(buf, sizeof buf);
    return buf;
  }
  static std::string Commands(int dev) {
    std::string buf(zsim_commands_seen(dev, nullptr, 0) + 1, '\0');
    zsim_commands_seen(dev, buf.data(), buf.size());
    buf.resize(buf.size() - 1);
    return buf;
  }
  static zsim_device_status Status(int dev) {
    zsim_device_status s{};
    zsim_get_status(dev, &s);
    return s;
  }
  // Marks the device found at index 0, as the presence check does.
  void FoundAt(int index) {
    Link.FDeviceFound = 1;
    Link.FDeviceIndex = index;
  }
  // A search that succeeds, and the device marked found, as the presence check does.
  void Found() {
    std::string serial;
    ASSERT_TRUE(Link.FindDevice(serial));
    Link.FDeviceFound = 1;
  }

  TVirtualClock Clock;
  std::unique_ptr<TDriverModule> Driver;
  TDeviceLink Link;
};

struct TMatchCase {
  const char* Description;
  bool Matches;
};

TEST_F(DeviceLinkTest, descriptionMatchesByCaseSensitivePrefix) {
  const TMatchCase cases[] = {
      {"Zephyrion", true},       {"Zephyrion WiFi Debug", true},
      {"zephyrion WiFi", false}, {"ZEPHYRION", false},
      {"Zephyrio", false},       {"", false},
      {"My Zephyrion", false},
  };
  for (const TMatchCase& c : cases) {
    zsim_clear_devices();
    zsim_add_device(c.Description, "SN1");
    std::string serial;
    EXPECT_EQ(Link.FindDevice(serial), c.Matches) << c.Description;
    EXPECT_EQ(Link.FDeviceIndex.load(), c.Matches ? 0 : -1) << c.Description;
  }
}

TEST_F(DeviceLinkTest, searchTakesTheLowerOfTwoMatchesConfiguresAndClosesAgain) {
  zsim_add_device("FT232R USB UART", "OTHER1");
  const int first = zsim_add_device("Zephyrion WiFi Debug", "ZD000001");
  const int second = zsim_add_device("Zephyrion WiFi Debug", "ZD000002");
  std::string serial;
  ASSERT_TRUE(Link.FindDevice(serial));
  EXPECT_EQ(serial, "ZD000001");
  EXPECT_EQ(Link.FDeviceIndex.load(), 1);
  EXPECT_EQ(Link.FDeviceHandle.load(), nullptr);
  EXPECT_EQ(Status(second).opens, 0u);

  zsim_link_settings link{};
  zsim_get_link(first, &link);
  EXPECT_EQ(link.baud_rate, 460800u);
  EXPECT_EQ(link.word_length, 8);
  EXPECT_EQ(link.stop_bits, 0);
  EXPECT_EQ(link.parity, 0);
  EXPECT_EQ(link.read_timeout_ms, 1000u);
  EXPECT_EQ(link.write_timeout_ms, 200u);
  EXPECT_EQ(link.latency_ms, 1);
  EXPECT_EQ(link.flow_control, 0);
  const zsim_device_status s = Status(first);
  EXPECT_EQ(s.opens, 1u);
  EXPECT_EQ(s.resets, 1u);
  EXPECT_EQ(s.closes, 1u);
  EXPECT_FALSE(s.open);
}

struct TPreferenceCase {
  const char* Name;
  const char* Preferred;
  bool SecondUnplugged;
  const char* Taken;
  int Index;
  int Matches;
};

TEST_F(DeviceLinkTest, aPreferredSerialIsTakenWhileListedAmongOursElseTheFirst) {
  const TPreferenceCase cases[] = {
      {"none preferred", "", false, "ZD000123", 1, 2},
      {"the second preferred", "ZD000200", false, "ZD000200", 2, 2},
      {"the first preferred", "ZD000123", false, "ZD000123", 1, 2},
      {"preferred unplugged", "ZD000200", true, "ZD000123", 1, 1},
      {"preferred never attached", "ZD999999", false, "ZD000123", 1, 2},
      // Another FTDI bridge carries the serial number: it is not ours, never taken.
      {"a bridge's serial", "A50285BI", false, "ZD000123", 1, 2},
  };
  for (const TPreferenceCase& c : cases) {
    zsim_clear_devices();
    const int bridge = zsim_add_device("FT232R USB UART", "A50285BI");
    const int first = zsim_add_device("Zephyrion WiFi Debug", "ZD000123");
    const int second = zsim_add_device("Zephyrion WiFi Debug B", "ZD000200");
    if (c.SecondUnplugged) zsim_unplug(second);
    Link.SetPreferredSerial(c.Preferred);
    std::string serial;
    ASSERT_TRUE(Link.FindDevice(serial)) << c.Name;
    EXPECT_EQ(serial, c.Taken) << c.Name;
    EXPECT_EQ(Link.FDeviceIndex.load(), c.Index) << c.Name;
    EXPECT_EQ(Link.MatchCount(), c.Matches) << c.Name;
    EXPECT_EQ(Link.PreferredSerial(), c.Preferred) << c.Name;  // kept, whatever was taken
    // Only the device taken was opened.
    const bool tookFirst = std::string(c.Taken) == "ZD000123";
    EXPECT_EQ(Status(first).opens, tookFirst ? 1u : 0u) << c.Name;
    EXPECT_EQ(Status(second).opens, tookFirst ? 0u : 1u) << c.Name;
    EXPECT_EQ(Status(bridge).opens, 0u) << c.Name;
  }
}

TEST_F(DeviceLinkTest, aPreferredDevicePluggedAgainIsTakenByTheNextSearch) {
  zsim_add_device("Zephyrion WiFi Debug", "ZD000123");
  const int preferred = zsim_add_device("Zephyrion WiFi Debug B", "ZD000200");
  zsim_unplug(preferred);
  Link.SetPreferredSerial("ZD000200");
  std::string serial;
  ASSERT_TRUE(Link.FindDevice(serial));
  EXPECT_EQ(serial, "ZD000123");
  zsim_plug(preferred);
  ASSERT_TRUE(Link.FindDevice(serial));
  EXPECT_EQ(serial, "ZD000200");
  EXPECT_EQ(Link.FDeviceIndex.load(), 1);
  // Opened by the index that search found, and known by its serial number there.
  Link.FDeviceFound = 1;
  ASSERT_TRUE(Link.OpenDevice());
  Link.CloseDevice();
  EXPECT_EQ(Status(preferred).opens, 2u);
}

TEST_F(DeviceLinkTest, aPreferredDeviceThatCannotBeOpenedGivesWayToTheFirst) {
  const int first = zsim_add_device("Zephyrion WiFi Debug", "ZD000123");
  const int preferred = zsim_add_device("Zephyrion WiFi Debug B", "ZD000200");
  Link.SetPreferredSerial("ZD000200");
  zsim_fail("FT_Open", 1);  // as when another program holds it
  std::string serial;
  ASSERT_TRUE(Link.FindDevice(serial));
  EXPECT_EQ(serial, "ZD000123");
  EXPECT_EQ(Link.FDeviceIndex.load(), 0);
  EXPECT_EQ(Status(first).opens, 1u);
  EXPECT_EQ(Status(preferred).opens, 0u);
  // Without a preference a refused open is the search's end, as before.
  Link.SetPreferredSerial("");
  zsim_fail("FT_Open", 1);
  EXPECT_FALSE(Link.FindDevice(serial));
  EXPECT_EQ(Link.FDeviceIndex.load(), 0);
  EXPECT_EQ(Status(first).opens, 1u);
}

TEST_F(DeviceLinkTest, theListingHoldsOursOnlyWithTheirIndexSerialAndDescription) {
  zsim_add_device("FT232R USB UART", "A50285BI");
  zsim_add_device("Zephyrion WiFi Debug", "ZD000123");
  zsim_add_device("zephyrion lower case", "ZD000150");
  zsim_add_device("Zephyrion WiFi Debug B", "ZD000200");
  const auto shown = [](const std::vector<TListedDevice>& devices) {
    std::string text;
    for (const TListedDevice& d : devices)
      text += std::to_string(d.Index) + " " + d.Serial + " " + d.Description + "\n";
    return text;
  };
  EXPECT_EQ(shown(Link.ListDevices()),
            "1 ZD000123 Zephyrion WiFi Debug\n3 ZD000200 Zephyrion WiFi Debug B\n");
  // A device the driver cannot list is left out; nothing is opened to list.
  zsim_fail("FT_ListDevices:1", -1);
  EXPECT_EQ(shown(Link.ListDevices()), "3 ZD000200 Zephyrion WiFi Debug B\n");
  zsim_fail("FT_ListDevices:1", 0);
  zsim_fail("FT_ListDevices", 1);  // the count itself
  EXPECT_TRUE(Link.ListDevices().empty());
  for (int dev = 0; dev < 4; ++dev) EXPECT_EQ(Status(dev).opens, 0u);
  TDeviceLink unbound;
  EXPECT_TRUE(unbound.ListDevices().empty());
}

TEST_F(DeviceLinkTest, searchFailuresKeepOrClearTheIndexAsDocumented) {
  std::string serial;
  // No device at all.
  Link.FDeviceIndex = 5;
  EXPECT_FALSE(Link.FindDevice(serial));
  EXPECT_EQ(Link.FDeviceIndex.load(), -1);

  // Open fails after the match: the index stays, nothing is closed.
  const int dev = zsim_add_device("Zephyrion", "ZD1");
  zsim_fail("FT_Open", 1);
  EXPECT_FALSE(Link.FindDevice(serial));
  EXPECT_EQ(Link.FDeviceIndex.load(), 0);
  EXPECT_EQ(Status(dev).closes, 0u);

  // A configuration step fails: false, and the device is still reset and closed.
  zsim_fail("FT_SetTimeouts", 1);
  EXPECT_FALSE(Link.FindDevice(serial));
  EXPECT_EQ(Status(dev).resets, 1u);
  EXPECT_EQ(Status(dev).closes, 1u);

  // The count query fails: the index is left alone.
  Link.FDeviceIndex = 7;
  zsim_fail("FT_ListDevices", 1);
  EXPECT_FALSE(Link.FindDevice(serial));
  EXPECT_EQ(Link.FDeviceIndex.load(), 7);
  EXPECT_TRUE(serial.empty());
}

TEST_F(DeviceLinkTest, everyOpenAppliesTheLinkSettingsOfTheSearch) {
  // Each open finds the bridge at its power-on settings (the simulated device's
  // default, as real drivers behave).
  const int dev = zsim_add_device("Zephyrion", "ZD1");
  Found();
  ASSERT_TRUE(Link.OpenDevice());
  zsim_link_settings link{};
  zsim_get_link(dev, &link);
  EXPECT_EQ(link.baud_rate, 460800u);
  EXPECT_EQ(link.word_length, 8);
  EXPECT_EQ(link.stop_bits, 0);
  EXPECT_EQ(link.parity, 0);
  EXPECT_EQ(link.read_timeout_ms, 1000u);
  EXPECT_EQ(link.write_timeout_ms, 200u);
  EXPECT_EQ(link.latency_ms, 1);
  EXPECT_EQ(link.flow_control, 0);
  EXPECT_EQ(link.xon, 0);
  EXPECT_EQ(link.xoff, 0);
  Link.CloseDevice();

  // A step that fails fails the open: the steps after it are not made (the order
  // is the search's), and the device is reset and closed again.
  zsim_fail("FT_SetTimeouts", 1);
  EXPECT_FALSE(Link.OpenDevice());
  zsim_get_link(dev, &link);
  EXPECT_EQ(link.baud_rate, 460800u);
  EXPECT_EQ(link.read_timeout_ms, 0u);
  EXPECT_EQ(link.latency_ms, 16);
  EXPECT_EQ(Link.FDeviceHandle.load(), nullptr);
  EXPECT_FALSE(Status(dev).open);
  EXPECT_EQ(Status(dev).resets, 3u);  // the search's, the first open's and this one's
}

TEST_F(DeviceLinkTest, openNeedsAFoundDeviceAndIsRefusedWhileTheHandleIsHeld) {
  zsim_add_device("Zephyrion", "ZD1");
  EXPECT_FALSE(Link.OpenDevice());  // not found yet
  FoundAt(-1);
  EXPECT_FALSE(Link.OpenDevice());
  Found();
  ASSERT_TRUE(Link.OpenDevice());
  // A second user while the first holds the device gets nothing, and the driver
  // sees no second open.
  EXPECT_FALSE(Link.OpenDevice());
  Link.CloseDevice();
  EXPECT_EQ(Link.FDeviceHandle.load(), nullptr);
  Link.CloseDevice();  // closing twice is harmless
}

TEST_F(DeviceLinkTest, anotherBridgeAtTheFoundIndexIsClosedUntouchedAndTheOpenFails) {
  // After a replug another bridge lists first and takes the index the search found.
  struct {
    const char* Description;
    const char* Serial;
    const char* NextFound;  // what the next search finds, and where
    int NextIndex;
  } const intruders[] = {
      {"FT232R USB UART", "A10K3XYZ", "ZD000123", 1},
      {"FT232R USB UART", "ZD000123", "ZD000123", 1},  // the serial alone is not enough
      // Nor the description alone; a search then takes the lower of two matches.
      {"Zephyrion WiFi Debug", "ZD000999", "ZD000999", 0},
  };
  for (const auto& c : intruders) {
    zsim_reset();
    zsim_clear_devices();
    const int other = zsim_add_device(c.Description, c.Serial);
    zsim_unplug(other);
    const int ours = zsim_add_device("Zephyrion WiFi Debug", "ZD000123");
    Found();
    ASSERT_EQ(Link.FDeviceIndex.load(), 0);
    zsim_unplug(ours);
    zsim_plug(other);
    zsim_plug(ours);

    EXPECT_FALSE(Link.OpenDevice()) << c.Description << " " << c.Serial;
    EXPECT_EQ(Link.FDeviceHandle.load(), nullptr);
    const zsim_device_status s = Status(other);
    EXPECT_EQ(s.opens, 1u);
    EXPECT_FALSE(s.open);
    zsim_link_settings link{};
    zsim_get_link(other, &link);
    EXPECT_EQ(link.baud_rate, 9600u) << "its settings were changed";
    EXPECT_EQ(Status(ours).opens, 1u);  // the search's only

    // The next search finds a Zephyrion device where it now is.
    std::string serial;
    Link.FDeviceFound = 0;
    ASSERT_TRUE(Link.FindDevice(serial));
    EXPECT_EQ(serial, c.NextFound);
    EXPECT_EQ(Link.FDeviceIndex.load(), c.NextIndex);
    Link.FDeviceFound = 1;
    EXPECT_TRUE(Link.OpenDevice());
    Link.CloseDevice();
  }
}

TEST_F(DeviceLinkTest, commandsAreWrittenByteForByteWithoutTerminator) {
  const int dev = zsim_add_device("Zephyrion", "ZD1");
  Link.SendCommand("DEV_START_DEBUG", 15);  // closed: nothing happens
  EXPECT_EQ(zsim_command_count(dev), 0);
  Found();
  ASSERT_TRUE(Link.OpenDevice());
  Link.SendCommand("DEV_START_DEBUG", 15);
  EXPECT_EQ(Commands(dev), "DEV_START_DEBUG");
}

TEST_F(DeviceLinkTest, replyReadPollsAtAFiftiethOfTheTimeout) {
  const int dev = zsim_add_device("Zephyrion", "ZD1");
  zsim_set_stream(0, 0, 1);
  Found();
  ASSERT_TRUE(Link.OpenDevice());
  struct {
    std::uint32_t Timeout;
    std::uint32_t Polls;
  } const cases[] = {{500, 50}, {200, 50}};
  for (const auto& c : cases) {
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    std::uint32_t count = 99;
    const std::uint32_t before = Status(dev).status_queries;
    const std::uint32_t start = TVirtualClock::NowMs();
    EXPECT_EQ(Link.ReadReply(buffer, sizeof buffer, c.Timeout, count), 0u);
    const std::uint32_t elapsed = TVirtualClock::NowMs() - start;
    EXPECT_GT(elapsed, c.Timeout);
    EXPECT_LE(elapsed, c.Timeout + c.Timeout / 50);
    // One status query per poll period: 10 ms for 500, 4 ms for 200.
    EXPECT_NEAR(Status(dev).status_queries - before, c.Polls + 1, 1) << c.Timeout;
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[63], '\0');
  }
}

TEST_F(DeviceLinkTest, replyLargerThanTheBufferIsLeftQueued) {
  const int dev = zsim_add_device("Zephyrion", "ZD1");
  Found();
  ASSERT_TRUE(Link.OpenDevice());
  const std::string big(300, 'A');
  zsim_inject(dev, big.data(), big.size());
  char buffer[256];
  std::uint32_t count = 0;
  EXPECT_EQ(Link.ReadReply(buffer, sizeof buffer, 500, count), 0u);
  EXPECT_EQ(Status(dev).rx_queued, 300u);

  // A reply that fits is read whole, zero-filled behind it.
  Link.PurgeReceive();
  zsim_inject(dev, "SET_OK\r\n", 8);
  EXPECT_EQ(Link.ReadReply(buffer, sizeof buffer, 500, count), 8u);
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(std::string(buffer, 9), std::string("SET_OK\r\n\0", 9));
}

TEST_F(DeviceLinkTest, versionQueryEndsWithTheReplyOrGivesUpAfterNineteenAttempts) {
  const int dev = zsim_add_device("Zephyrion", "ZD1");
  Found();
  struct {
    const char* Reply;
    const char* Shown;  // null: no attempt parses
  } const cases[] = {
      {"ZWF-2.15 rc1\r\n", "ZWF-2.15rc1"},
      {"ZWF-2.15 rc1", "ZWF-2.15rc1"},  // no line end: ends when the queue stays quiet
      {"Unknown", "Empty"},
      {"Unknown\r\n", "Empty"},
      {"A-1.5\r\n", nullptr},  // below the 9 bytes of a version reply
      {"", nullptr},           // silence
  };
  for (const auto& c : cases) {
    zsim_clear_commands(dev);
    zsim_set_version_reply(dev, c.Reply, -1);
    TFirmwareVersion firmware;
    ASSERT_TRUE(firmware.Parse("OLD-1.0"));
    const std::uint32_t start = TVirtualClock::NowMs();
    EXPECT_EQ(QueryFirmwareVersion(Link, firmware), c.Shown != nullptr) << c.Reply;
    const std::uint32_t elapsed = TVirtualClock::NowMs() - start;
    EXPECT_FALSE(Status(dev).open);
    if (c.Shown != nullptr) {
      EXPECT_EQ(firmware.Format(), c.Shown);
      EXPECT_EQ(zsim_command_count(dev), 1 + 1) << c.Reply;  // the stop, one attempt
      // On the virtual clock: the read ended with the reply, well before the
      // link's 1000 ms read time-out.
      EXPECT_LT(elapsed, 200u) << c.Reply;
    } else {
      EXPECT_EQ(firmware.Format(), "OLD-1.0");  // the last good reply stays
      EXPECT_EQ(zsim_command_count(dev), 1 + 19) << c.Reply;
      EXPECT_GE(elapsed, 19u * 100u) << c.Reply;  // a pause after every short reply
    }
  }

  // A driver that fails (a device pulled out meanwhile) ends each read at once,
  // rather than after the read time-out: 19 short replies and their pauses.
  zsim_fail("FT_GetStatus", -1);
  TFirmwareVersion firmware;
  const std::uint32_t start = TVirtualClock::NowMs();
  EXPECT_FALSE(QueryFirmwareVersion(Link, firmware));
  EXPECT_LT(TVirtualClock::NowMs() - start, 19u * 100u + 1000u);
  zsim_fail("FT_GetStatus", 0);
}

TEST_F(DeviceLinkTest, versionQueryOfADeviceLeftStreamingStopsItsOutputFirst) {
  // The tool was killed mid-session: the debug output is still on, at a fast rate.
  const int dev = zsim_add_device("Zephyrion", "ZD1");
  Found();
  zsim_set_stream(2000, 120, 1);
  zsim_set_output(dev, 1);
  TFirmwareVersion firmware;
  ASSERT_TRUE(QueryFirmwareVersion(Link, firmware));
  EXPECT_EQ(firmware.Format(), "ZWF-2.15rc1");
  EXPECT_EQ(Commands(dev), "DEV_STOP_DEBUG\nFL_READ_VERSION$");
  EXPECT_FALSE(Status(dev).output_on);
  EXPECT_FALSE(Status(dev).open);
}

TEST_F(DeviceLinkTest, operationsOnAClosedDeviceReturnTheirEmptyResult) {
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  std::uint32_t count = 5;
  EXPECT_EQ(Link.ReadReply(buffer, sizeof buffer, 500, count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(buffer[15], '\0');
  EXPECT_EQ(Link.ReadRaw(buffer, sizeof buffer), 0u);
  FT_DWORD waiting = 0;
  EXPECT_FALSE(Link.GetStatus(waiting));
  EXPECT_TRUE(Link.QueryStatusOfHeldDevice());
}

}  // namespace
