// Runs under umockdev-wrapper: its preload library gives the udev monitor a test bed
// instead of the kernel's netlink socket, so plug and unplug events can be sent at will.
#include <glib.h>
#include <gtest/gtest.h>
#include <umockdev.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/DeviceNotifier.h"

using platform::TDeviceNotifier;

namespace {

// Long enough for a loaded machine; a passing run never waits for it.
constexpr int kPatienceMs = 10000;

class DeviceNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // umockdev_in_mock_environment() answers false under the wrapper on this platform, so
    // look for the preload library the wrapper sets instead.
    const char* preload = std::getenv("LD_PRELOAD");
    ASSERT_TRUE(preload && std::strstr(preload, "libumockdev-preload"))
        << "run this suite under umockdev-wrapper";
    FBed = umockdev_testbed_new();
    ASSERT_NE(FBed, nullptr);
  }

  void TearDown() override {
    if (FBed) g_object_unref(FBed);
  }

  std::string AddDevice(const char* subsystem, const char* name, const char* devtype) {
    gchar* path = umockdev_testbed_add_device(FBed, subsystem, name, nullptr,
                                              /* attributes */ "idVendor", "0403", nullptr,
                                              /* properties */ "DEVTYPE", devtype, nullptr);
    const std::string syspath = path ? path : "";
    g_free(path);
    return syspath;
  }

  void Send(const std::string& syspath, const char* action) {
    umockdev_testbed_uevent(FBed, syspath.c_str(), action);
  }

  // Waits until the spy has seen `count` signals in all.
  static bool WaitFor(QSignalSpy& spy, qsizetype count) {
    while (spy.count() < count)
      if (!spy.wait(kPatienceMs)) return false;
    return spy.count() == count;
  }

  UMockdevTestbed* FBed = nullptr;
};

// A device added to the test bed announces itself with an "add" event, as plugging in does.

TEST_F(DeviceNotifierTest, pluggingAndUnpluggingAUsbDeviceSignalsOnceEach) {
  TDeviceNotifier notifier;
  ASSERT_TRUE(notifier.Start());
  EXPECT_TRUE(notifier.Start()) << "a second start keeps the one monitor";
  QSignalSpy spy(&notifier, &TDeviceNotifier::deviceChanged);

  const std::string device = AddDevice("usb", "1-1", "usb_device");
  ASSERT_FALSE(device.empty());
  EXPECT_TRUE(WaitFor(spy, 1));
  Send(device, "remove");
  EXPECT_TRUE(WaitFor(spy, 2));
  Send(device, "add");
  EXPECT_TRUE(WaitFor(spy, 3));
}

TEST_F(DeviceNotifierTest, otherDevicesAndOtherActionsAreIgnored) {
  TDeviceNotifier notifier;
  ASSERT_TRUE(notifier.Start());
  QSignalSpy spy(&notifier, &TDeviceNotifier::deviceChanged);
  const std::string device = AddDevice("usb", "1-2", "usb_device");
  ASSERT_TRUE(WaitFor(spy, 1));

  const std::string interface = AddDevice("usb", "1-2:1.0", "usb_interface");
  Send(interface, "remove");
  Send(AddDevice("tty", "ttyUSB0", ""), "remove");
  Send(AddDevice("block", "sdz", "disk"), "remove");
  Send(device, "change");
  Send(device, "bind");
  // Events arrive in order: once this one has been seen, every event above has been read.
  Send(device, "remove");
  EXPECT_TRUE(WaitFor(spy, 2));
}

TEST_F(DeviceNotifierTest, aUsbSerialPortSignalsAsItsDeviceDoes) {
  TDeviceNotifier notifier;
  ASSERT_TRUE(notifier.Start());
  QSignalSpy spy(&notifier, &TDeviceNotifier::deviceChanged);
  // udev marks a USB serial port's tty with its bus, in the remove event too.
  gchar* path = umockdev_testbed_add_device(FBed, "tty", "ttyUSB3", nullptr, nullptr,
                                            /* properties */ "ID_BUS", "usb", nullptr);
  const std::string port = path ? path : "";
  g_free(path);
  ASSERT_FALSE(port.empty());
  EXPECT_TRUE(WaitFor(spy, 1));
  Send(port, "remove");
  EXPECT_TRUE(WaitFor(spy, 2));
}

TEST_F(DeviceNotifierTest, aBurstOfEventsSignalsOncePerEvent) {
  TDeviceNotifier notifier;
  ASSERT_TRUE(notifier.Start());
  QSignalSpy spy(&notifier, &TDeviceNotifier::deviceChanged);

  // All sent before the event loop runs, so they wait in the socket together.
  const std::string first = AddDevice("usb", "2-1", "usb_device");
  const std::string second = AddDevice("usb", "2-2", "usb_device");
  for (const char* action : {"remove", "add", "remove"}) {
    Send(first, action);
    Send(second, action);
  }
  EXPECT_TRUE(WaitFor(spy, 8));

  Send(first, "add");  // a later event still comes through after the drain
  EXPECT_TRUE(WaitFor(spy, 9));
}

TEST_F(DeviceNotifierTest, stoppedNotifierStaysSilent) {
  TDeviceNotifier stopped;
  ASSERT_TRUE(stopped.Start());
  stopped.Stop();
  EXPECT_FALSE(stopped.IsActive());
  TDeviceNotifier running;
  ASSERT_TRUE(running.Start());
  QSignalSpy silent(&stopped, &TDeviceNotifier::deviceChanged);
  QSignalSpy heard(&running, &TDeviceNotifier::deviceChanged);

  AddDevice("usb", "3-1", "usb_device");
  EXPECT_TRUE(WaitFor(heard, 1));
  EXPECT_EQ(silent.count(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
