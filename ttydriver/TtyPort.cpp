#include "TtyPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

namespace ztty {

namespace {

using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a waiting read or write looks whether the node still names the device: a
// pulled device must end the wait even when no hang-up reaches the descriptor.
constexpr milliseconds kNodeCheckPeriod{100};

std::mutex& TableMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::map<std::string, TTimeouts>& TimeoutTable() {
  static auto* table = new std::map<std::string, TTimeouts>;
  return *table;
}

// Says once per node and process what keeps the user from the device, and the fix.
void ReportDenied(const std::string& node, int error) {
  static auto* reported = new std::set<std::string>;
  {
    std::lock_guard lock(TableMutex());
    if (!reported->insert(node).second) return;
  }
  std::fprintf(stderr,
               "libftd2xx (tty): cannot open %s: %s. Serial ports belong to the 'dialout' "
               "group: add your user to it (sudo usermod -aG dialout $USER), then log out "
               "and in again.\n",
               node.c_str(), std::strerror(error));
}

int WaitMs(TClock::time_point now, TClock::time_point until) {
  const auto left = std::chrono::ceil<milliseconds>(until - now).count();
  return static_cast<int>(std::clamp<long long>(left, 1, kNodeCheckPeriod.count()));
}

}  // namespace

TTimeouts TimeoutsOf(const std::string& key) {
  std::lock_guard lock(TableMutex());
  const auto it = TimeoutTable().find(key);
  return it == TimeoutTable().end() ? TTimeouts{} : it->second;
}

void StoreTimeouts(const std::string& key, TTimeouts timeouts) {
  std::lock_guard lock(TableMutex());
  TimeoutTable()[key] = timeouts;
}

Status TTtyPort::Open(const TTtyDevice& device, std::shared_ptr<TTtyPort>& port) {
  const int fd = ::open(device.Node.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM) ReportDenied(device.Node, errno);
    return ftapi::kDeviceNotOpened;
  }
  // TIOCEXCL does not keep out a privileged process; the lock keeps out everyone who asks
  // for it, ourselves included, for as long as this descriptor lives.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return ftapi::kDeviceNotOpened;
  }
  (void)ioctl(fd, TIOCEXCL);

  termios settings{};
  if (tcgetattr(fd, &settings) != 0) {
    ::close(fd);
    return ftapi::kDeviceNotOpened;
  }
  // Raw mode, keeping the rate, the character format and hardware flow control that the
  // kernel keeps for the line between opens: the search sets them once and later opens
  // rely on them. Software flow control stays only when both directions are on, as only
  // our own flow setting leaves them; a fresh tty has IXON alone, which raw data must not see.
  const tcflag_t format = settings.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  const bool softwareFlow = (settings.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF);
  cfmakeraw(&settings);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  settings.c_cflag |= format | CLOCAL | CREAD;
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  if (softwareFlow) settings.c_iflag |= IXON | IXOFF;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  struct stat info {};
  if (tcsetattr(fd, TCSANOW, &settings) != 0 || fstat(fd, &info) != 0) {
    ::close(fd);
    return ftapi::kDeviceNotOpened;
  }
  (void)tcflush(fd, TCIOFLUSH);

  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    ::close(fd);
    return ftapi::kInsufficientResources;
  }
  port.reset(new TTtyPort(device, fd, wake, info.st_rdev));
  return ftapi::kOk;
}

TTtyPort::TTtyPort(const TTtyDevice& device, int fd, int wake, dev_t rdev)
    : FDevice(device), FFd(fd), FWake(wake), FRdev(rdev) {}

TTtyPort::~TTtyPort() {
  ::close(FFd);
  ::close(FWake);
}

void TTtyPort::Shutdown() {
  FClosed = true;
  // The counter stays non-zero, so every present and later poll on it wakes.
  const std::uint64_t one = 1;
  (void)!::write(FWake, &one, sizeof one);
}

Status TTtyPort::Lost() {
  FVanished = true;
  return ftapi::kIoError;
}

Status TTtyPort::Failed(int error) {
  // These say the device is gone for good; anything else fails this call only.
  if (error == EIO || error == ENXIO || error == ENODEV) return Lost();
  return ftapi::kIoError;
}

bool TTtyPort::NodeGone() const {
  struct stat info {};
  if (stat(FDevice.Node.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
  return info.st_rdev != FRdev;
}

bool TTtyPort::HungUp() const {
  pollfd fd{FFd, 0, 0};
  return ::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

Status TTtyPort::Check() {
  if (FClosed) return ftapi::kInvalidHandle;
  if (FVanished || HungUp() || NodeGone()) return Lost();
  return ftapi::kOk;
}

Status TTtyPort::Read(void* buffer, Dword toRead, Dword* returned) {
  *returned = 0;
  if (FClosed) return ftapi::kInvalidHandle;
  if (FVanished) return ftapi::kIoError;
  const Dword timeout = TimeoutsOf(FDevice.Key()).Read;
  const auto start = TClock::now();
  const auto deadline = start + milliseconds(timeout);
  auto nextCheck = start;
  auto* out = static_cast<unsigned char*>(buffer);
  for (;;) {
    // Take what is there. With VMIN 0 and VTIME 0 an empty line reads as 0, not EAGAIN;
    // a hang-up shows as POLLHUP or EIO instead.
    while (*returned < toRead) {
      const ssize_t n = ::read(FFd, out + *returned, toRead - *returned);
      if (n > 0) {
        *returned += static_cast<Dword>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno != EAGAIN) {
        return Failed(errno);
      } else {
        break;
      }
    }
    if (*returned >= toRead) return ftapi::kOk;
    if (FClosed) return ftapi::kInvalidHandle;
    const auto now = TClock::now();
    if (timeout != 0 && now >= deadline) return ftapi::kOk;
    if (now >= nextCheck) {
      if (NodeGone()) return Lost();
      nextCheck = now + kNodeCheckPeriod;
    }
    pollfd fds[2] = {{FFd, POLLIN, 0}, {FWake, POLLIN, 0}};
    const int ready =
        ::poll(fds, 2, WaitMs(now, timeout != 0 ? std::min(deadline, nextCheck) : nextCheck));
    if (ready < 0 && errno != EINTR) return Failed(errno);
    if (fds[1].revents != 0) return ftapi::kInvalidHandle;
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      // Bytes that came before the hang-up are still the caller's.
      while (*returned < toRead) {
        const ssize_t n = ::read(FFd, out + *returned, toRead - *returned);
        if (n <= 0) break;
        *returned += static_cast<Dword>(n);
      }
      return *returned >= toRead ? ftapi::kOk : Lost();
    }
  }
}

Status TTtyPort::Write(const void* buffer, Dword toWrite, Dword* written) {
  *written = 0;
  if (FClosed) return ftapi::kInvalidHandle;
  if (FVanished) return ftapi::kIoError;
  const Dword timeout = TimeoutsOf(FDevice.Key()).Write;
  const auto start = TClock::now();
  const auto deadline = start + milliseconds(timeout);
  auto nextCheck = start + kNodeCheckPeriod;
  const auto* in = static_cast<const unsigned char*>(buffer);
  while (*written < toWrite) {
    const ssize_t n = ::write(FFd, in + *written, toWrite - *written);
    if (n > 0) {
      *written += static_cast<Dword>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return Failed(errno);
    if (FClosed) return ftapi::kInvalidHandle;
    const auto now = TClock::now();
    if (timeout != 0 && now >= deadline) return ftapi::kOk;
    if (now >= nextCheck) {
      if (NodeGone()) return Lost();
      nextCheck = now + kNodeCheckPeriod;
    }
    pollfd fds[2] = {{FFd, POLLOUT, 0}, {FWake, POLLIN, 0}};
    const int ready =
        ::poll(fds, 2, WaitMs(now, timeout != 0 ? std::min(deadline, nextCheck) : nextCheck));
    if (ready < 0 && errno != EINTR) return Failed(errno);
    if (fds[1].revents != 0) return ftapi::kInvalidHandle;
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return Lost();
  }
  return ftapi::kOk;
}

Status TTtyPort::QueueStatus(Dword* rxBytes, Dword* txBytes) {
  if (const Status status = Check(); status != ftapi::kOk) return status;
  int in = 0;
  if (ioctl(FFd, TIOCINQ, &in) != 0) return Failed(errno);
  int out = 0;
  if (txBytes != nullptr && ioctl(FFd, TIOCOUTQ, &out) != 0) return Failed(errno);
  *rxBytes = static_cast<Dword>(std::max(in, 0));
  if (txBytes != nullptr) *txBytes = static_cast<Dword>(std::max(out, 0));
  return ftapi::kOk;
}

Status TTtyPort::Purge(Dword mask) {
  if ((mask & ~(ftapi::kPurgeRx | ftapi::kPurgeTx)) != 0) return ftapi::kInvalidParameter;
  if (const Status status = Check(); status != ftapi::kOk) return status;
  const bool rx = (mask & ftapi::kPurgeRx) != 0;
  const bool tx = (mask & ftapi::kPurgeTx) != 0;
  if (!rx && !tx) return ftapi::kOk;
  const int queue = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
  return tcflush(FFd, queue) == 0 ? ftapi::kOk : Failed(errno);
}

}  // namespace ztty
