// The tty driver's reads, writes and queues, a device that goes away, handles, and a
// node the user may not open.
#include <fcntl.h>
#include <glib.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <umockdev.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>

#include "TtyDriverFixture.h"

namespace ttytest {
namespace {

// Plays the device at the pseudo-terminal's master end while the driver reads, writes and purges
// at the other, and checks byte counts, status and elapsed time together. Reads that need an event
// to end them run through std::async and fill the test's own buffer and count, which may be looked
// at only once the future is ready. Time-out checks allow 10 ms below the set time and a wide
// margin above it. Later tests take away the device, the handle or the permission and expect the
// matching refusal.
TEST_F(TtyDriverTest, aReadReturnsWhatCameWhenItsTimeoutEnds) {
  const TTtyNode& node = AddBridge();
  FT_HANDLE handle = Open(0);
  ASSERT_EQ(Api.FT_SetTimeouts(handle, 300, 200), ftapi::kOk);
  Send(node, "HELLO");
  char buffer[16] = {};
  FT_DWORD got = 99;
  const auto start = TClock::now();
  // Five of ten bytes are there, so the call waits out its 300 ms and still reports kOk; the short
  // count is how a caller sees the time-out.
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
  // Far below the 10 s time-out, so it was the full count that ended the read.
  EXPECT_LT(MsSince(start), 2000);

  // The second half comes while the read waits.
  Send(node, "ABCDE");
  // Five bytes are sent already; the other five follow some 150 ms later, so the read has to join
  // two arrivals in one buffer.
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
  // A timeout from wait_for means that the read is still waiting, here after 600 ms with nothing
  // sent.
  EXPECT_EQ(read.wait_for(600ms), std::future_status::timeout) << "a fresh device has no time-out";
  Send(node, "WXYZ");
  ASSERT_EQ(read.wait_for(kNoHang), std::future_status::ready);
  EXPECT_EQ(read.get(), ftapi::kOk);
  EXPECT_EQ(std::string(buffer, got), "WXYZ");

  ASSERT_EQ(Api.FT_SetTimeouts(handle, 200, 100), ftapi::kOk);
  Close(handle);
  handle = Open(0);
  const auto start = TClock::now();
  // Nothing is sent, so the read returns only if the 200 ms set on the earlier handle carried
  // over; without a time-out it would wait on as above.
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
  // The 4,194,304 bytes exceed what the line can buffer. The 200 ms write time-out ends the call
  // with kOk and a partial count, so a caller has to compare written with what it asked for.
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
  // Bytes may take a moment to cross the pseudo-terminal; purging before all 11 are queued could
  // let the rest arrive afterwards.
  ASSERT_EQ(WaitForQueued(handle, 11), 11u);
  // The sevens show that the driver writes zeros rather than leaving the two untouched.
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
         // TearDown closes masters that are not negative; without this it would close the same
         // number twice, perhaps another file's by then.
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
    // The paths 3-1, 3-2, 3-3 rise with each pass, so the newest bridge is last in the list
    // whether or not the earlier ones are still there.
    const FT_DWORD index = Count() - 1;
    FT_HANDLE handle = Open(static_cast<int>(index));
    ASSERT_EQ(Api.FT_SetTimeouts(handle, 10000, 200), ftapi::kOk);
    Send(node, "ABC");
    char buffer[16];
    FT_DWORD got = 0;
    auto read =
        std::async(std::launch::async, [&] { return Api.FT_Read(handle, buffer, 10, &got); });
    // Gives the read time to start and take ABC before the device goes.
    std::this_thread::sleep_for(200ms);
    const auto start = TClock::now();
    way.Unplug(Bed, node);
    // kNoHang is 5 s and the read's time-out 10 s, so a read that merely runs out of time fails
    // here.
    ASSERT_EQ(read.wait_for(kNoHang), std::future_status::ready) << "the read hangs";
    EXPECT_EQ(read.get(), ftapi::kIoError);
    EXPECT_LT(MsSince(start), 3000);
    // The error does not discard what had arrived: the count is 3 and the bytes are in the buffer.
    EXPECT_EQ(std::string(buffer, got), "ABC");

    FT_DWORD rx = 0, tx = 0, events = 0;
    EXPECT_EQ(Api.FT_GetStatus(handle, &rx, &tx, &events), ftapi::kIoError);
    EXPECT_EQ(Api.FT_Read(handle, buffer, 1, &got), ftapi::kIoError);
  }
}

TEST_F(TtyDriverTest, callsOnAClosedOrNeverIssuedHandleAreRefused) {
  AddBridge();
  FT_HANDLE closed = Open(0);
  Close(closed);
  FT_HANDLE reopened = Open(0);
  // With a reused value, a stale handle would reach the device opened after it instead of being
  // refused.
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
  // One bridge is listed, so 0 is the only valid index; -1 and 1 lie just outside it on either
  // side.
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
  // Twenty queries 10 ms apart span at least 200 ms. One that waited for the read to finish would
  // never return, as seven bytes are still due and no time-out is set.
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
  // Which of the two comes back is left open; the call has to end within a second and hand over
  // the three bytes it took.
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
    // Opened before root is given up: the folder is 0755, so the other user could not create a
    // file in it. dup2 then sends the driver's stderr here.
    const int err = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) ::_exit(kCannotDropRoot);
    // Groups go first and the user id last, because without root the process may no longer change
    // its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(kCannotDropRoot);
    int failures = 0;
    // Each attempt must be refused with a null handle. The child reports through its exit code, 0
    // to 2, as a GoogleTest failure recorded in the fork would not reach the parent; _exit also
    // skips cleanup that belongs to the parent.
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
  // The link is the node's last path part inside the bed's folder: /dev/ttyUSB0, for example,
  // gives NodeDir() followed by /ttyUSB0.
  const std::string link = Bed.NodeDir() + node.DevNode.substr(node.DevNode.rfind('/'));
  // One line break for two refused opens: the second stays silent.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find(link), std::string::npos) << said;
  EXPECT_NE(said.find(std::strerror(EACCES)), std::string::npos) << said;
  EXPECT_NE(said.find("sudo usermod -aG dialout $USER"), std::string::npos) << said;
}

}  // namespace
}  // namespace ttytest
