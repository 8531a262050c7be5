// The driver semantics the tool relies on: listing, handles, timing, settings,
// unplug, planned failures and the misuse report.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "SimFixture.h"

namespace simtest {
namespace {

// In this mode D2XX takes the device index in the pointer argument itself, hence the cast. A
// failed call gives an empty string, and callers that need the reason pass a status pointer.
std::string Description(const TD2xxApi& d, std::uintptr_t index, FT_STATUS* status = nullptr) {
  // If a call reported success without writing anything, this text would come back and fail the
  // comparison.
  char buffer[64] = "untouched";
  const FT_STATUS s = d.FT_ListDevices(reinterpret_cast<void*>(index), buffer,
                                       FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION);
  if (status != nullptr) *status = s;
  return s == FT_OK ? std::string(buffer) : std::string();
}

// Starts from 99 so that a call which leaves the number alone is noticed. EXPECT is used because a
// gtest ASSERT cannot stand in a function that returns a value.
FT_DWORD Count(const TD2xxApi& d) {
  FT_DWORD n = 99;
  EXPECT_EQ(d.FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  return n;
}

TEST_F(ZephyrionSimTest, listsTheDefaultDeviceWithItsDescriptionAndSerial) {
  EXPECT_EQ(Count(D), 1u);
  EXPECT_EQ(Description(D, 0).rfind("Zephyrion", 0), 0u);
  FT_STATUS status = FT_OK;
  // One device means index 0 is the only valid one, and asking for index 1 must fail without
  // counting as misuse.
  Description(D, 1, &status);
  EXPECT_NE(status, FT_OK);

  FT_HANDLE h = OpenConfigured();
  FT_DWORD type = 0, id = 0;
  char serial[16];
  char description[64];
  // With the buffer full of x, the comparison below passes only if the driver also writes the
  // closing NUL.
  std::memset(serial, 'x', sizeof serial);
  ASSERT_EQ(D.FT_GetDeviceInfo(h, &type, &id, serial, description, nullptr), FT_OK);
  EXPECT_STREQ(serial, "ZD000123");
  EXPECT_EQ(std::string(description), Description(D, 0));
  EXPECT_EQ(D.FT_Close(h), FT_OK);
  EXPECT_EQ(zsim_misuse_count(), 0);
}

TEST_F(ZephyrionSimTest, listingFollowsPlugAndUnplugInSlotOrder) {
  // The return value is the slot number; the default device already has slot 0.
  ASSERT_EQ(zsim_add_device("Zephyrion WiFi Debug B", "ZD000200"), 1);
  ASSERT_EQ(zsim_add_device("Generic serial cable", "FT123456"), 2);
  EXPECT_EQ(Count(D), 3u);
  EXPECT_EQ(Description(D, 1), "Zephyrion WiFi Debug B");

  // Listing indexes close up while slot numbers stay: device B moves from index 1 to index 0 but
  // is still slot 1. That is why the later plug names slot 0 again and the device returns to the
  // front of the list.
  zsim_unplug(0);
  EXPECT_EQ(Count(D), 2u);
  EXPECT_EQ(Description(D, 0), "Zephyrion WiFi Debug B");
  EXPECT_EQ(Description(D, 1), "Generic serial cable");

  zsim_plug(0);
  EXPECT_EQ(Count(D), 3u);
  EXPECT_EQ(Description(D, 0).rfind("Zephyrion WiFi Debug", 0), 0u);
  EXPECT_EQ(zsim_unplug(7), -1);
}

TEST_F(ZephyrionSimTest, everyOpenGetsAFreshHandleAndASecondOpenIsMisuse) {
  FT_HANDLE first = nullptr, second = nullptr;
  ASSERT_EQ(D.FT_Open(0, &first), FT_OK);
  EXPECT_NE(D.FT_Open(0, &second), FT_OK);
  EXPECT_EQ(zsim_misuse_count(), 1);
  EXPECT_NE(MisuseReport().find("second open"), std::string::npos) << MisuseReport();

  ASSERT_EQ(D.FT_Close(first), FT_OK);
  FT_HANDLE third = nullptr;
  ASSERT_EQ(D.FT_Open(0, &third), FT_OK);
  EXPECT_NE(third, nullptr);
  // A closed handle's value does not come straight back, so a stale copy of it cannot pass for the
  // new one.
  EXPECT_NE(third, first);
  EXPECT_EQ(D.FT_Close(third), FT_OK);
  EXPECT_NE(D.FT_Open(5, &second), FT_OK);  // no such device: not a misuse
  EXPECT_EQ(zsim_misuse_count(), 1);
}

TEST_F(ZephyrionSimTest, callsOnAClosedNullOrUnknownHandleFailAndAreReportedOnce) {
  FT_HANDLE closed = nullptr;
  ASSERT_EQ(D.FT_Open(0, &closed), FT_OK);
  ASSERT_EQ(D.FT_Close(closed), FT_OK);

  FT_DWORD n = 0, tx = 0, ev = 0;
  char buffer[64];
  // One entry per driver call that takes a handle, with otherwise plausible arguments, so that the
  // handle alone is the reason for the failure. The name is also the text looked for in the misuse
  // report.
  const std::vector<std::pair<const char*, std::function<FT_STATUS(FT_HANDLE)>>> calls = {
      {"FT_Close", [&](FT_HANDLE h) { return D.FT_Close(h); }},
      {"FT_ResetDevice", [&](FT_HANDLE h) { return D.FT_ResetDevice(h); }},
      {"FT_Purge", [&](FT_HANDLE h) { return D.FT_Purge(h, FT_PURGE_RX); }},
      {"FT_Read", [&](FT_HANDLE h) { return D.FT_Read(h, buffer, 4, &n); }},
      {"FT_Write", [&](FT_HANDLE h) { return D.FT_Write(h, buffer, 4, &n); }},
      {"FT_SetTimeouts", [&](FT_HANDLE h) { return D.FT_SetTimeouts(h, 1000, 200); }},
      {"FT_SetBaudRate", [&](FT_HANDLE h) { return D.FT_SetBaudRate(h, 460800); }},
      {"FT_GetDeviceInfo",
       [&](FT_HANDLE h) { return D.FT_GetDeviceInfo(h, &n, &n, buffer, buffer, nullptr); }},
      {"FT_GetStatus", [&](FT_HANDLE h) { return D.FT_GetStatus(h, &n, &tx, &ev); }},
      {"FT_SetLatencyTimer", [&](FT_HANDLE h) { return D.FT_SetLatencyTimer(h, 1); }},
  };
  // The three kinds are told apart in the report. The closed handle was once valid, while the last
  // value did not come from FT_Open.
  const std::vector<std::pair<FT_HANDLE, const char*>> handles = {
      {closed, "closed handle"},
      {nullptr, "null handle"},
      {reinterpret_cast<FT_HANDLE>(std::uintptr_t{0x1234}), "unknown handle"},
  };
  int expected = 0;
  for (const auto& [handle, kind] : handles) {
    for (const auto& [name, call] : calls) {
      EXPECT_NE(call(handle), FT_OK) << name << " on " << kind;
      ++expected;
      // Ten calls on three handles add up to 30 reports, one at a time. A wrong count would upset
      // all the later ones, so the test stops here.
      ASSERT_EQ(zsim_misuse_count(), expected) << name << " on " << kind;
      const std::string report = MisuseReport();
      // Takes the newest line of the report. With a single line rfind finds nothing, and npos + 1
      // wraps to 0, which gives the whole text.
      const std::string last = report.substr(report.rfind('\n') + 1);
      EXPECT_NE(last.find(name), std::string::npos) << last;
      EXPECT_NE(last.find(kind), std::string::npos) << last;
    }
  }
}

TEST_F(ZephyrionSimTest, everyOpenStartsFromPowerOnLinkSettingsUnlessTheyAreKept) {
  // Reads the settings by slot, not by handle, so it also works while the device is closed, as at
  // the end of this test.
  auto linkOf = [] {
    zsim_link_settings link{};
    EXPECT_EQ(zsim_get_link(0, &link), 0);
    return link;
  };
  FT_HANDLE h = OpenConfigured();
  zsim_link_settings link = linkOf();
  EXPECT_EQ(link.baud_rate, 460800u);
  EXPECT_EQ(link.word_length, 8);
  EXPECT_EQ(link.stop_bits, 0);
  EXPECT_EQ(link.parity, 0);
  EXPECT_EQ(link.read_timeout_ms, 1000u);
  EXPECT_EQ(link.write_timeout_ms, 200u);
  EXPECT_EQ(link.latency_ms, 1);
  EXPECT_EQ(link.flow_control, 0);
  EXPECT_EQ(D.FT_Close(h), FT_OK);

  // By default the next open finds the bridge as it powers on.
  ASSERT_EQ(D.FT_Open(0, &h), FT_OK);
  link = linkOf();
  EXPECT_EQ(link.baud_rate, 9600u);
  EXPECT_EQ(link.latency_ms, 16);
  EXPECT_EQ(link.read_timeout_ms, 0u);
  EXPECT_EQ(D.FT_Close(h), FT_OK);

  // Kept: a plain open still reads with the 1000 ms time-out set before.
  zsim_set_open_resets_link(0);
  // Puts the 1000 ms time-out in place once more, because the open before it had gone back to 0.
  h = OpenConfigured();
  EXPECT_EQ(D.FT_Close(h), FT_OK);
  ASSERT_EQ(D.FT_Open(0, &h), FT_OK);
  const std::uint32_t before = VirtualNow();
  EXPECT_EQ(Read(h, 100), "");
  // Nothing is waiting, so the read uses up its whole time-out on the virtual clock; 10 ms of
  // slack are allowed.
  EXPECT_GE(VirtualNow() - before, 1000u);
  EXPECT_LE(VirtualNow() - before, 1010u);
  EXPECT_EQ(D.FT_Close(h), FT_OK);

  // A replug brings the power-on values back either way.
  zsim_unplug(0);
  // Opens still keep the link at this point, so the power-on values can only come from the replug.
  zsim_plug(0);
  link = linkOf();
  EXPECT_EQ(link.baud_rate, 9600u);
  EXPECT_EQ(link.read_timeout_ms, 0u);
}

TEST_F(ZephyrionSimTest, readTakesWhatIsThereOnceItsCountIsMetOrItsTimeoutEnds) {
  FT_HANDLE h = OpenConfigured();
  // The explicit length 8 keeps the bytes after the NUL.
  const std::string raw("A\0\xC0\xE1\rB\nC", 8);  // NUL, Windows-1251, CR-only, LF-only
  ASSERT_EQ(zsim_inject(0, raw.data(), raw.size()), 0);
  EXPECT_EQ(Waiting(h), 8u);

  std::uint32_t before = VirtualNow();
  EXPECT_EQ(Read(h, 3), raw.substr(0, 3));
  EXPECT_EQ(VirtualNow(), before);  // the count was there: no wait

  before = VirtualNow();
  // Only 5 of the 100 bytes asked for are there, so the read waits out its 1000 ms and then hands
  // over those 5 as a success.
  EXPECT_EQ(Read(h, 100), raw.substr(3));
  EXPECT_GE(VirtualNow() - before, 1000u);
  EXPECT_LE(VirtualNow() - before, 1010u);
  EXPECT_GT(gSleeps.load(), 0);

  // Time seen by the simulator went on with the virtual clock and never goes back
  // when the real clock takes over.
  const std::int64_t virtualNow = zsim_now_us();
  zsim_set_time_source(nullptr, nullptr);
  EXPECT_GE(zsim_now_us(), virtualNow);
  EXPECT_EQ(D.FT_Close(h), FT_OK);
}

TEST_F(ZephyrionSimTest, purgeAndResetEmptyTheReceiveQueue) {
  FT_HANDLE h = OpenConfigured();
  using TEmpty = std::function<FT_STATUS()>;
  // Both ways of emptying go through the same steps, each with fresh bytes in the queue.
  for (const TEmpty& empty : {TEmpty([&] { return D.FT_Purge(h, FT_PURGE_RX); }),
                              TEmpty([&] { return D.FT_ResetDevice(h); })}) {
    zsim_inject(0, "pending", 7);
    EXPECT_EQ(Waiting(h), 7u);
    EXPECT_EQ(empty(), FT_OK);
    EXPECT_EQ(Waiting(h), 0u);
  }
  EXPECT_EQ(D.FT_Close(h), FT_OK);
}

TEST_F(ZephyrionSimTest, aFullReceiveQueueCountsTheBytesItDropped) {
  FT_HANDLE h = OpenConfigured();
  // 100 bytes into a queue of 64 leave 64 to read and 36 counted as lost.
  zsim_set_rx_capacity(64);
  const std::string bytes(100, 'x');
  zsim_inject(0, bytes.data(), bytes.size());
  EXPECT_EQ(Waiting(h), 64u);
  zsim_device_status status{};
  ASSERT_EQ(zsim_get_status(0, &status), 0);
  EXPECT_EQ(status.lost_bytes, 36u);
  EXPECT_EQ(D.FT_Close(h), FT_OK);
}

TEST_F(ZephyrionSimTest, unplugFailsStatusReadAndWriteUntilTheHandleIsClosed) {
  FT_HANDLE h = OpenConfigured();
  // These bytes are still unread at the unplug, yet the read below must fail, and after the replug
  // the queue must be empty.
  zsim_inject(0, "abc", 3);
  zsim_unplug(0);
  FT_DWORD n = 0, tx = 0, ev = 0;
  char buffer[8];
  EXPECT_NE(D.FT_GetStatus(h, &n, &tx, &ev), FT_OK);
  EXPECT_NE(D.FT_Read(h, buffer, 3, &n), FT_OK);
  EXPECT_NE(D.FT_Write(h, buffer, 3, &n), FT_OK);
  EXPECT_EQ(Count(D), 0u);
  EXPECT_EQ(D.FT_Close(h), FT_OK);  // closing a lost device is what the tool must do

  zsim_plug(0);
  h = OpenConfigured();
  EXPECT_EQ(Waiting(h), 0u);
  EXPECT_EQ(D.FT_Close(h), FT_OK);
  // Calls on a lost device fail, but since its handle is still open they are no misuse.
  EXPECT_EQ(zsim_misuse_count(), 0) << MisuseReport();
}

TEST_F(ZephyrionSimTest, aReadWaitingInAnotherThreadEndsOnUnplugWhileStatusIsPolled) {
  zsim_set_time_source(nullptr, nullptr);  // real waits between real threads
  FT_HANDLE h = OpenConfigured();
  // The long time-out leaves room for the unplug to be what ends the read.
  ASSERT_EQ(D.FT_SetTimeouts(h, 10000, 200), FT_OK);
  zsim_set_stream(2000, 64, 1);
  zsim_set_output(0, 1);

  FT_STATUS readStatus = FT_OK;
  std::string got;
  std::thread reader([&] {
    // Asks for more than the stream sends in the time-out, so only unplug ends it.
    std::string buffer(1 << 20, '\0');
    FT_DWORD n = 0;
    readStatus = D.FT_Read(h, buffer.data(), static_cast<FT_DWORD>(buffer.size()), &n);
  });
  // The presence check's status query runs while the read waits.
  FT_DWORD rx = 0, tx = 0, ev = 0;
  FT_STATUS polled = FT_OK;
  // Up to 20 queries with 2 ms between them, so at least 40 ms of polling; the first failure ends
  // the loop and is caught by the check after it.
  for (int i = 0; i < 20 && polled == FT_OK; ++i) {
    polled = D.FT_GetStatus(h, &rx, &tx, &ev);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(polled, FT_OK);
  zsim_unplug(0);
  // readStatus is an ordinary variable written by the reader, so it may be looked at only after
  // the join.
  reader.join();
  EXPECT_NE(readStatus, FT_OK);
  EXPECT_NE(D.FT_GetStatus(h, &rx, &tx, &ev), FT_OK);
  EXPECT_EQ(D.FT_Close(h), FT_OK);
  EXPECT_EQ(zsim_misuse_count(), 0) << MisuseReport();
}

TEST_F(ZephyrionSimTest, closingWhileAnotherThreadReadsIsReported) {
  // The reader has to block for real here, so that the close can come in from this thread.
  zsim_set_time_source(nullptr, nullptr);
  FT_HANDLE h = OpenConfigured();
  ASSERT_EQ(D.FT_SetTimeouts(h, 10000, 200), FT_OK);
  std::atomic<bool> started{false};
  FT_STATUS readStatus = FT_OK;
  std::thread reader([&] {
    char buffer[16];
    FT_DWORD n = 0;
    started = true;
    readStatus = D.FT_Read(h, buffer, sizeof buffer, &n);
  });
  // Wait until the read is parked on the handle: its count shows in the status.
  zsim_device_status status{};
  // The comma expression fetches a fresh status on each turn. Closing before the read has begun
  // would give a closed-handle report and not the one expected here.
  while (!started || (zsim_get_status(0, &status), status.reads == 0))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The close itself succeeds and wakes the reader, whose read then fails; the misuse shows only
  // in the report.
  EXPECT_EQ(D.FT_Close(h), FT_OK);
  reader.join();
  EXPECT_NE(readStatus, FT_OK);
  EXPECT_EQ(zsim_misuse_count(), 1);
  EXPECT_NE(MisuseReport().find("while an FT_Read waits"), std::string::npos) << MisuseReport();
}

TEST_F(ZephyrionSimTest, plannedFailuresHitTheNamedCallForTheirCount) {
  // The second device is what the FT_Open and FT_ListDevices:1 cases work on.
  zsim_add_device("Zephyrion WiFi Debug B", "ZD000200");
  FT_HANDLE h = OpenConfigured();
  FT_DWORD n = 0, tx = 0, ev = 0;
  char buffer[64];
  struct TCase {
    const char* Fault;
    std::function<FT_STATUS()> Call;
  };
  // Every call must succeed when no fault is planned, as its third run shows. The read asks for 0
  // bytes so that it need not wait, and "setbaudrate" shows that the prefix and the case of a name
  // do not matter.
  const std::vector<TCase> cases = {
      {"FT_GetStatus", [&] { return D.FT_GetStatus(h, &n, &tx, &ev); }},
      {"FT_Read", [&] { return D.FT_Read(h, buffer, 0, &n); }},
      {"setbaudrate", [&] { return D.FT_SetBaudRate(h, 460800); }},
      {"FT_SetTimeouts", [&] { return D.FT_SetTimeouts(h, 1000, 200); }},
      {"FT_GetDeviceInfo", [&] { return D.FT_GetDeviceInfo(h, &n, &n, buffer, buffer, nullptr); }},
      {"FT_Open",
       [&] {
         FT_HANDLE other = nullptr;
         // Device 0 is already open and a second open of it would be misuse, so this case opens
         // device 1.
         const FT_STATUS s = D.FT_Open(1, &other);
         // Closed again at once, or the device would stay open after the successful run.
         if (s == FT_OK) D.FT_Close(other);
         return s;
       }},
      {"FT_ListDevices:1",
       [&] {
         FT_STATUS s = FT_OK;
         Description(D, 1, &s);
         return s;
       }},
  };
  for (const TCase& c : cases) {
    // A count of 2 fails the first two calls and lets the third through, which also leaves no
    // fault behind for the next case.
    ASSERT_EQ(zsim_fail(c.Fault, 2), 0) << c.Fault;
    EXPECT_NE(c.Call(), FT_OK) << c.Fault;
    EXPECT_NE(c.Call(), FT_OK) << c.Fault;
    EXPECT_EQ(c.Call(), FT_OK) << c.Fault;
  }
  // The listing fault spares the other index; "always" lasts until cleared.
  zsim_fail("FT_ListDevices:1", -1);
  FT_STATUS s = FT_OK;
  EXPECT_FALSE(Description(D, 0, &s).empty());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Description(D, 1, &s).empty());
  // A count of 0 clears the fault; without it the listing of index 1 would go on failing.
  zsim_fail("FT_ListDevices:1", 0);
  EXPECT_EQ(Description(D, 1), "Zephyrion WiFi Debug B");
  EXPECT_EQ(zsim_fail("FT_NoSuchCall", 1), -1);
  EXPECT_EQ(D.FT_Close(h), FT_OK);
  EXPECT_EQ(zsim_misuse_count(), 0) << MisuseReport();
}

TEST_F(ZephyrionSimTest, theToolsDlopenByPathSharesTheLinkedInstance) {
  std::string error;
  void* lib = OpenLibrary(LinkedDriverFile(), error);
  ASSERT_NE(lib, nullptr) << error;
  // Equal addresses mean that loading by path gave the copy already linked in, not a second one
  // with its own devices.
  EXPECT_EQ(LibrarySymbol(lib, "zsim_add_device"), reinterpret_cast<void*>(&zsim_add_device));
  zsim_add_device("Zephyrion WiFi Debug B", "ZD000200");
  auto list = reinterpret_cast<PFT_ListDevices>(LibrarySymbol(lib, "FT_ListDevices"));
  ASSERT_NE(list, nullptr);
  FT_DWORD n = 0;
  ASSERT_EQ(list(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  // The default device and the one added through the linked function are both seen through the
  // loaded one.
  EXPECT_EQ(n, 2u);
  // Only the driver's entry points and the zsim_ functions are visible.
  EXPECT_EQ(LibrarySymbol(lib, "_ZN4zsim3SimEv"), nullptr);
  CloseLibrary(lib);
}

// Runs only as a child of the next test: the devices its start scenario gives.
TEST(ZephyrionSimChild, DISABLED_printsTheDeviceCount) {
  // Turned off before the listing, which would otherwise start the control listener in this child.
  zsim_control_enable(0);
  zsim_reset();
  FT_DWORD n = 99;
  ASSERT_EQ(Driver().FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  // The closing bracket keeps a search for 1 from matching a number such as 10.
  std::printf("[devices=%lu]\n", static_cast<unsigned long>(n));
}

TEST_F(ZephyrionSimTest, theStartScenarioComesFromTheEnvironment) {
  // Semicolons separate the devices, and the serial follows the last colon: "Other:
  // cable:FT000001" gives the description "Other: cable".
  SetEnvironment("ZEPHYRION_SIM_DEVICES", "Zephyrion WiFi Debug:ZD000777;Other: cable:FT000001");
  // The variable takes effect at a reset, so each change of it here is followed by one.
  zsim_reset();
  EXPECT_EQ(Count(D), 2u);
  EXPECT_EQ(Description(D, 1), "Other: cable");
  FT_HANDLE h = nullptr;
  char serial[16] = {};
  ASSERT_EQ(D.FT_Open(0, &h), FT_OK);
  // Only the serial is wanted; the other results are passed as null.
  ASSERT_EQ(D.FT_GetDeviceInfo(h, nullptr, nullptr, serial, nullptr, nullptr), FT_OK);
  EXPECT_STREQ(serial, "ZD000777");
  D.FT_Close(h);

  UnsetEnvironment("ZEPHYRION_SIM_DEVICES");
  zsim_reset();
  EXPECT_EQ(Count(D), 1u);

  // An empty value means no device. It reaches a process at its start: Windows' C
  // library cannot hold one set later.
  const TRun empty = RunChildCase("ZephyrionSimChild.DISABLED_printsTheDeviceCount",
                                  {{"ZEPHYRION_SIM_DEVICES", ""}});
  EXPECT_NE(empty.Out.find("[devices=0]"), std::string::npos) << empty.Out;
  // A variable that is not set differs from an empty one: it brings the default device.
  const TRun unset = RunChildCase("ZephyrionSimChild.DISABLED_printsTheDeviceCount",
                                  {{"ZEPHYRION_SIM_DEVICES", std::nullopt}});
  EXPECT_NE(unset.Out.find("[devices=1]"), std::string::npos) << unset.Out;
}

}  // namespace
}  // namespace simtest
