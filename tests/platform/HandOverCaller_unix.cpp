/*
 * Talks to the channel's Unix socket with plain system calls. The constructor tries to connect
 * once and leaves Fd at -1 on any failure, so Connected() must be true before Send or Answer is
 * used. Send loops until every byte is taken or the socket fails, and Answer polls and gathers
 * what comes back until the listener's end closes or the time is up.
 */
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <cstring>

#include "HandOverCaller.h"
#include "platform/HandOver.h"

struct TRawCaller::TState {
  int Fd = -1;
};

TRawCaller::TRawCaller(const std::string& name) : F(std::make_unique<TState>()) {
  const std::string path = platform::HandOverAddress(name);
  sockaddr_un address{};
  // A path that fills sun_path completely is refused too, since the copy below also needs room for
  // the closing NUL.
  if (path.empty() || path.size() >= sizeof address.sun_path) return;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return;
  }
  F->Fd = fd;
}

TRawCaller::~TRawCaller() {
  if (F->Fd >= 0) ::close(F->Fd);
}

bool TRawCaller::Connected() const {
  return F->Fd >= 0;
}

bool TRawCaller::Send(const QByteArray& bytes) {
  for (qsizetype sent = 0; sent < bytes.size();) {
    // Without MSG_NOSIGNAL, writing after the listener has closed would raise SIGPIPE and end the
    // test process instead of returning an error.
    const ssize_t n = ::send(F->Fd, bytes.constData() + sent,
                             static_cast<std::size_t>(bytes.size() - sent), MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += n;
  }
  return true;
}

QByteArray TRawCaller::Answer(int timeoutMs, bool* closed) {
  QByteArray answer;
  *closed = false;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeoutMs) {
    pollfd p{F->Fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeoutMs - clock.elapsed())) <= 0) continue;
    char chunk[256];
    const ssize_t n = ::recv(F->Fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      *closed = true;  // an end, or a reset: either way the listener let go
      break;
    }
    answer.append(chunk, n);
  }
  return answer;
}

std::string UniqueChannelName(const char* what) {
  // Every suite process has a runtime folder of its own already.
  return std::string("zephyrion-test-") + what;
}
