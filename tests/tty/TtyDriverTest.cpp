// The tty driver's listing, device information and line settings.
#include <fcntl.h>
#include <sys/file.h>

#include "TtyDriverFixture.h"

namespace ttytest {
namespace {

// Calls the tty driver through its FT_ function table and checks the effect from outside: the list
// and its texts, the termios2 settings read back at the pseudo-terminal's master end, and the
// kernel's latency attribute. A test plugs bridges into the bed, opens them by list index, and
// leaves handles it does not close to the fixture's TearDown. Indexes follow the list's order, so
// adding a bridge can shift another's. main sets up the environment and enters the bed before
// GoogleTest starts.
TEST_F(TtyDriverTest, listsBridgesByUsbTopologyWithTheirTextsAndNoOtherTty) {
  AddBridge("1-10", "SER-1-10", "Zephyrion at 1-10");
  AddBridge("1-2", "SER-1-2", "Zephyrion at 1-2");
  AddBridge("1-3", "SER-OTHER", "Not a bridge", 0x1234);
  AddBridge("1-1.2", "SER-1-1.2", "Zephyrion at 1-1.2");
  // Both texts exceed the limits: the 22-character serial comes back as its first 15,
  // "SER-1-1-LONGER-", and the 70 letters as 63, which leaves room for the null in buffers of 16
  // and 64.
  AddBridge("1-1", "SER-1-1-LONGER-THAN-15", std::string(70, 'D'));
  ASSERT_FALSE(Bed.AddPlainTty("ttyS0").empty());

  ASSERT_EQ(Count(), 4u);
  // Numbers in the USB path compare as numbers, so 1-2 precedes 1-10, and the child 1-1.2 follows
  // 1-1. The order of plugging plays no part, and the bridge with vendor 0x1234 is left out.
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
    // A real buffer goes with the flags that need one, so the flags alone are at fault; the
    // list-all row gets null for its count instead.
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
  // Indexes close up after a removal: THIRD moves from 2 to 1, so an index kept across a change
  // may open another device.
  EXPECT_EQ(Listed(1, ftapi::kBySerialNumber), "THIRD");
  FT_DWORD rx = 0, tx = 0, events = 0;
  // The handle is still issued, so the answer is an I/O error rather than an invalid handle.
  EXPECT_EQ(Api.FT_GetStatus(handle, &rx, &tx, &events), ftapi::kIoError);
}

TEST_F(TtyDriverTest, deviceInfoGivesTypeIdsAndTextsAndTakesNullAddresses) {
  AddBridge("1-1", "ZD000123", "Zephyrion WiFi Debug");
  FT_HANDLE handle = Open(0);
  FT_DWORD type = 0, id = 0;
  char serial[16], description[64];
  ASSERT_EQ(Api.FT_GetDeviceInfo(handle, &type, &id, serial, description, nullptr), ftapi::kOk);
  EXPECT_EQ(type, ftapi::kDeviceType232R);
  // The upper 16 bits are the vendor id, 0x0403 from AddBridge's default, and the lower 16 the
  // product id, 0x6001.
  EXPECT_EQ(id, 0x04036001u);
  EXPECT_STREQ(serial, "ZD000123");
  EXPECT_STREQ(description, "Zephyrion WiFi Debug");
  EXPECT_EQ(Api.FT_GetDeviceInfo(handle, nullptr, nullptr, serial, nullptr, nullptr), ftapi::kOk);
}

TEST_F(TtyDriverTest, openPutsTheLineInRawModeAndLaterOpensKeepItsSettings) {
  const TTtyNode& node = AddBridge();
  FT_HANDLE handle = Open(0);
  termios2 raw = LineSettings(node);
  // Any of these would disturb a binary stream: ICANON holds bytes back until a line end, ECHO
  // returns them to the device, ISIG turns some into signals.
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
  EXPECT_EQ(raw.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
  // With both at zero a kernel read returns at once with whatever is there, so the time-outs have
  // to be kept by the driver itself.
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
  // Odd parity leaves PARODD and two stop bits leave CSTOPB; CMSPAR must be absent, since with
  // PARODD it would mean mark parity.
  EXPECT_EQ(kept.c_cflag & kFormatSeen, CSTOPB | PARODD);
  EXPECT_EQ(kept.c_lflag & ICANON, 0u);
}

TEST_F(TtyDriverTest, ratesTakeTheStandardSettingOrAnyRateTheKernelAccepts) {
  const TTtyNode& node = AddBridge();
  FT_HANDLE handle = Open(0);
  // A rate with a B constant must use it; others go through BOTHER with the exact speed. A divisor
  // divides 3,000,000: 12 gives 250000 and 1 gives 3000000. Zero is refused with a different
  // status by each call.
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
  // Stop 0 is one stop bit and 2 is two; parity 0 to 4 is none, odd, even, mark, space. Seven bits
  // and even parity show nothing under kFormatSeen, so the {8, 0, 2} row can only prove that the
  // odd row's PARODD was cleared.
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

  // Row order matters: each accepted mode must clear the one before it, and the refused rows
  // expect zeros because kFlowNone ran before them and a refusal changes nothing.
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
  // Opening again after the close shows that the refused attempt left no lock behind.
  Close(Open(0));

  // Another program holding the node.
  const int other = ::open(node.SlavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // flock belongs to the open file description, so this separate open conflicts with the driver's
  // even inside one process.
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  Open(0, ftapi::kDeviceNotOpened);
  ::close(other);
  Open(0);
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

}  // namespace
}  // namespace ttytest

int main(int argc, char** argv) {
  // The wrapper's preload comes ahead of the address sanitizer's runtime; the re-run under
  // the wrapper inherits this.
  std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
  // An option already present is left as it was set; otherwise ours is appended, so detect_leaks=0
  // becomes detect_leaks=0:verify_asan_link_order=0.
  if (asan.find("verify_asan_link_order") == std::string::npos)
    ::setenv("ASAN_OPTIONS",
             (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
  // Must follow the setenv, which the re-run inherits, and precede InitGoogleTest, which removes
  // the flags it knows from argv; the re-run needs them, a test filter for example.
  EnterUmockdevBed(argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
