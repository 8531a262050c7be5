// Outside control: zephyrion-simctl against the listener inside this process, and
// the listener's lazy start in a child process.
#include <cstdio>

#include "SimFixture.h"

namespace simtest {
namespace {

// Runs the real simctl program as a separate process, so every call also passes through the
// listener's address.
TRun SimCtl(const std::vector<std::string>& args) {
  return RunProgram(ZSIM_SIMCTL_FILE, args);
}

class ZephyrionSimControlTest : public ZephyrionSimTest {
 protected:
  // The address goes into the environment before the listener starts, and the simctl children
  // inherit it, so both sides meet at the same place. Without a listener no test here means
  // anything, hence the ASSERT.
  void SetUp() override {
    FSocket = PrivateControlAddress("ctl");
    SetEnvironment("ZEPHYRION_SIM_SOCKET", FSocket.c_str());
    ZephyrionSimTest::SetUp();
    ASSERT_EQ(zsim_control_enable(1), 1);
  }
  // The listener is stopped while the variable still names its address, and the check that the
  // address is gone has to come after that stop.
  void TearDown() override {
    EXPECT_EQ(zsim_control_enable(0), 0);
    EXPECT_TRUE(ControlAddressGone(FSocket)) << FSocket << " left behind";
    UnsetEnvironment("ZEPHYRION_SIM_SOCKET");
    ZephyrionSimTest::TearDown();
  }
  std::string FSocket;
};

TEST_F(ZephyrionSimControlTest, simctlReachesTheDevicesOfTheRunningProcess) {
  EXPECT_EQ(SimCtl({"list"}).Out, "0 plugged closed ZD000123 Zephyrion WiFi Debug\n");
  EXPECT_EQ(SimCtl({"add", "Zephyrion WiFi Debug B", "ZD000200"}).Exit, 0);
  EXPECT_EQ(zsim_device_count(), 2);

  EXPECT_EQ(SimCtl({"unplug", "0"}).Exit, 0);
  zsim_device_status status{};
  zsim_get_status(0, &status);
  EXPECT_EQ(status.plugged, 0);
  // Without an index the command acts on device 0.
  EXPECT_EQ(SimCtl({"plug"}).Exit, 0);
  zsim_get_status(0, &status);
  EXPECT_EQ(status.plugged, 1);

  EXPECT_EQ(SimCtl({"rate", "0"}).Exit, 0);  // replies only, no debug lines
  FT_HANDLE h = OpenConfigured();
  // The backslashes are doubled for C++, so simctl gets the escapes as text and decodes them
  // itself: A, NUL, 0xC0, CR, LF, B and one backslash make 7 bytes.
  EXPECT_EQ(SimCtl({"inject", "0", "A\\x00\\xC0\\r\\nB\\\\"}).Out, "7 bytes\n");
  // The length is given because the string would otherwise end at the NUL.
  EXPECT_EQ(Read(h, Waiting(h)), std::string("A\0\xC0\r\nB\\", 7));

  EXPECT_EQ(SimCtl({"version", "ZWF-3.01\\r\\n", "0"}).Exit, 0);
  EXPECT_EQ(Exchange(h, "FL_READ_VERSION$"), "ZWF-3.01\r\n");
  EXPECT_EQ(SimCtl({"refuse", "TCP_DEBUG"}).Exit, 0);
  EXPECT_EQ(Exchange(h, "CHANGE_DEBUG:TCP_DEBUG=ON"), "SET_ERR\r\n");
  // DEV_START is enough to silence the longer DEV_START_DEBUG.
  EXPECT_EQ(SimCtl({"silence", "DEV_START"}).Exit, 0);
  EXPECT_EQ(Exchange(h, "DEV_START_DEBUG"), "");
  // The refused and the unanswered command are listed too, in the order they were sent.
  EXPECT_EQ(SimCtl({"commands"}).Out,
            "FL_READ_VERSION$\nCHANGE_DEBUG:TCP_DEBUG=ON\nDEV_START_DEBUG\n");

  EXPECT_NE(SimCtl({"status"}).Out.find("opens reset the link"), std::string::npos);
  EXPECT_EQ(SimCtl({"linkreset", "off"}).Exit, 0);
  EXPECT_NE(SimCtl({"status"}).Out.find("opens keep the link"), std::string::npos);

  // A count of 1 spoils just the next call; the one after it succeeds again.
  EXPECT_EQ(SimCtl({"fail", "FT_GetStatus", "1"}).Exit, 0);
  FT_DWORD rx = 0, tx = 0, ev = 0;
  EXPECT_NE(D.FT_GetStatus(h, &rx, &tx, &ev), FT_OK);
  EXPECT_EQ(D.FT_GetStatus(h, &rx, &tx, &ev), FT_OK);

  EXPECT_EQ(D.FT_Close(h), FT_OK);
  EXPECT_NE(D.FT_Close(h), FT_OK);
  const TRun misuse = SimCtl({"misuse"});
  // rfind with position 0 tests for a prefix, so more text may follow the handle message.
  EXPECT_EQ(misuse.Out.rfind("1 misuse\nFT_Close on closed handle", 0), 0u) << misuse.Out;
  EXPECT_NE(SimCtl({"status"}).Out.find("misuse 1"), std::string::npos);

  const TRun bad = SimCtl({"frobnicate"});
  // Exit 1 means the listener answered with an error; the start test below gets 2 when no listener
  // runs.
  EXPECT_EQ(bad.Exit, 1);
  EXPECT_NE(bad.Out.find("error: unknown command"), std::string::npos) << bad.Out;
  EXPECT_EQ(SimCtl({"unplug", "9"}).Exit, 1);
}

TEST_F(ZephyrionSimControlTest, anAddressServedByAnotherListenerKeepsThisOneOff) {
  {
    // The fixture's listener is running, so a second holder must be turned away.
    const TAddressHolder second(FSocket);
    EXPECT_FALSE(second.Holds()) << "a second server took " << FSocket;
  }
  ASSERT_EQ(zsim_control_enable(0), 0);
  {
    const TAddressHolder other(FSocket);
    ASSERT_TRUE(other.Holds()) << FSocket;
    // Enabling must fail and also leave the address alone, since it belongs to the holder.
    EXPECT_EQ(zsim_control_enable(1), 0);
    EXPECT_FALSE(ControlAddressGone(FSocket)) << "the other listener's address was taken away";
  }
  // The holder is gone at the end of its block, so the address can be taken again; TearDown also
  // counts on a listener it can stop.
  EXPECT_EQ(zsim_control_enable(1), 1);
  EXPECT_EQ(SimCtl({"list"}).Exit, 0);
}

// Runs only as the child of the next test: lists devices (which starts the
// listener unless it is turned off) and asks simctl for the list.
TEST(ZephyrionSimChild, DISABLED_listsThenAsksSimctl) {
  zsim_reset();
  FT_DWORD n = 0;
  ASSERT_EQ(Driver().FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  // The parent test searches the child's output for this text.
  std::printf("simctl-exit=%d\n", SimCtl({"list"}).Exit);
}

TEST(ZephyrionSimControlStartTest, theListenerStartsOnTheFirstListingUnlessTurnedOff) {
  const std::string address = PrivateControlAddress("lazy");
  const std::string child = "ZephyrionSimChild.DISABLED_listsThenAsksSimctl";
  // nullopt removes the variable for the child, so a setting in the parent's environment cannot
  // turn the listener off.
  const TRun on = RunChildCase(
      child, {{"ZEPHYRION_SIM_SOCKET", address}, {"ZEPHYRION_SIM_NO_CONTROL", std::nullopt}});
  EXPECT_NE(on.Out.find("simctl-exit=0"), std::string::npos) << on.Out;
  // The same address is used again, so exit 2 also shows that nothing from the first child still
  // answers there.
  const TRun off =
      RunChildCase(child, {{"ZEPHYRION_SIM_SOCKET", address}, {"ZEPHYRION_SIM_NO_CONTROL", "1"}});
  EXPECT_NE(off.Out.find("simctl-exit=2"), std::string::npos) << off.Out;
  EXPECT_TRUE(ControlAddressGone(address)) << address << " left behind";
}

}  // namespace
}  // namespace simtest
