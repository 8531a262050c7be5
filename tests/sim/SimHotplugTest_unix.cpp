// Plugs and unplugs made from outside reach the bed named by ZEPHYRION_SIM_HOTPLUG, one
// datagram each, in the order a kernel would announce them; those made in this process do
// not (the suites announce their own).
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "SimFixture.h"

namespace simtest {
namespace {

TRun SimCtl(const std::vector<std::string>& args) {
  return RunProgram(ZSIM_SIMCTL_FILE, args);
}

// The bed's end: a datagram socket at a private path.
class TBedSocket {
 public:
  explicit TBedSocket(std::string path) : FPath(std::move(path)) {
    ::unlink(FPath.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, FPath.c_str(), FPath.size() + 1);
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(FFd);
      FFd = -1;
    }
  }
  ~TBedSocket() {
    if (FFd >= 0) ::close(FFd);
    ::unlink(FPath.c_str());
  }
  TBedSocket(const TBedSocket&) = delete;
  TBedSocket& operator=(const TBedSocket&) = delete;

  bool IsOpen() const { return FFd >= 0; }
  const std::string& Path() const { return FPath; }

  // Every message waiting now, the fields' separator shown as '|'. simctl has had its
  // answer by the time this is asked, and the device sends before it answers.
  std::vector<std::string> Take() {
    std::vector<std::string> messages;
    char buffer[512];
    for (;;) {
      pollfd fd{FFd, POLLIN, 0};
      if (::poll(&fd, 1, 0) <= 0) break;
      const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
      if (n < 0) break;
      std::string message(buffer, static_cast<std::size_t>(n));
      for (char& c : message)
        if (c == '\x1f') c = '|';
      messages.push_back(message);
    }
    return messages;
  }

 private:
  std::string FPath;
  int FFd = -1;
};

class ZephyrionSimHotplugTest : public ZephyrionSimTest {
 protected:
  void SetUp() override {
    FSocket = PrivateControlAddress("hotplug-ctl");
    SetEnvironment("ZEPHYRION_SIM_SOCKET", FSocket.c_str());
    ZephyrionSimTest::SetUp();
  }
  void TearDown() override {
    zsim_control_enable(0);
    UnsetEnvironment("ZEPHYRION_SIM_HOTPLUG");
    UnsetEnvironment("ZEPHYRION_SIM_SOCKET");
    ZephyrionSimTest::TearDown();
  }
  std::string FSocket;
};

using TMessages = std::vector<std::string>;

TEST_F(ZephyrionSimHotplugTest, plugsFromOutsideAreToldToTheBedAsTheyHappen) {
  TBedSocket bed(PrivateControlAddress("bed"));
  ASSERT_TRUE(bed.IsOpen()) << bed.Path();
  SetEnvironment("ZEPHYRION_SIM_HOTPLUG", bed.Path().c_str());
  ASSERT_EQ(zsim_control_enable(1), 1);
  // The devices attached when the listener starts, so that the bed lists them.
  EXPECT_EQ(bed.Take(), TMessages{"plug|0|ZD000123|Zephyrion WiFi Debug"});

  const struct {
    std::vector<std::string> Command;
    TMessages Told;
  } cases[] = {
      {{"unplug", "0"}, {"unplug|0"}},
      {{"unplug", "0"}, {}},  // nothing changed
      {{"plug", "0"}, {"plug|0|ZD000123|Zephyrion WiFi Debug"}},
      {{"plug"}, {}},
      {{"add", "Zephyrion WiFi Debug B", "ZD000200"}, {"plug|1|ZD000200|Zephyrion WiFi Debug B"}},
      {{"rate", "10"}, {}},
      {{"unplug", "1"}, {"unplug|1"}},
      // Every device goes; the start scenario's one comes anew.
      {{"reset"}, {"unplug|0", "plug|0|ZD000123|Zephyrion WiFi Debug"}},
      {{"clear"}, {"unplug|0"}},
  };
  for (const auto& c : cases) {
    std::string command;
    for (const auto& word : c.Command) command += word + " ";
    EXPECT_EQ(SimCtl(c.Command).Exit, 0) << command;
    EXPECT_EQ(bed.Take(), c.Told) << command;
  }

  // In this process the caller is the bed: nothing is said.
  const int dev = zsim_add_device("Zephyrion WiFi Debug", "ZD000300");
  zsim_unplug(dev);
  zsim_plug(dev);
  EXPECT_EQ(bed.Take(), TMessages{});
}

TEST_F(ZephyrionSimHotplugTest, withoutABedOrWithOneGoneThePlugsStillHappen) {
  ASSERT_EQ(zsim_control_enable(1), 1);
  EXPECT_EQ(SimCtl({"unplug", "0"}).Exit, 0);
  zsim_control_enable(0);
  {
    TBedSocket bed(PrivateControlAddress("bed-gone"));
    SetEnvironment("ZEPHYRION_SIM_HOTPLUG", bed.Path().c_str());
  }
  ASSERT_EQ(zsim_control_enable(1), 1);
  EXPECT_EQ(SimCtl({"plug", "0"}).Exit, 0);
  EXPECT_EQ(SimCtl({"list"}).Out, "0 plugged closed ZD000123 Zephyrion WiFi Debug\n");
}

}  // namespace
}  // namespace simtest
