// The bed hears of plugs as datagrams on a Unix socket: "plug", slot, serial and
// description, or "unplug" and slot, separated by 0x1f. Sent without waiting: a bed that
// is gone or slow never holds the listener up.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "SimControlPath.h"
#include "SimHotplug.h"

namespace zsim {
namespace {

// Written before the listener's thread starts, read only by it.
std::string gBed;

void Send(const std::string& message) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (gBed.empty() || gBed.size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, gBed.c_str(), gBed.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (sendto(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    // nobody listens: no bed, as on a machine without device events
  }
  close(fd);
}

}  // namespace

void StartHotplug(const TPlugState& attached) {
  const char* bed = std::getenv("ZEPHYRION_SIM_HOTPLUG");
  gBed = bed != nullptr ? bed : "";
  for (const TPlugged& device : attached) AnnouncePlug(device);
}

void AnnouncePlug(const TPlugged& device) {
  Send(std::string("plug") + kArgSeparator + std::to_string(device.Slot) + kArgSeparator +
       device.Serial + kArgSeparator + device.Description);
}

void AnnounceUnplug(int slot) {
  Send(std::string("unplug") + kArgSeparator + std::to_string(slot));
}

}  // namespace zsim
