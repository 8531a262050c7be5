// The hand-over on Linux: a Unix stream socket "<name>.sock" in the private runtime folder
// (the one that holds the named mutexes' lock files). The folder is opened once, checked
// and then reached through its descriptor, so neither side can be led elsewhere by a link
// or a folder swapped in between; each side also checks the other's uid.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/HandOver.h"
#include "platform/NamedMutex.h"

namespace platform {
namespace {

class TFd {
 public:
  explicit TFd(int fd = -1) : FFd(fd) {}
  ~TFd() { Reset(); }
  TFd(TFd&& other) noexcept : FFd(other.Take()) {}
  TFd& operator=(TFd&& other) noexcept {
    Reset(other.Take());
    return *this;
  }
  int Get() const { return FFd; }
  int Take() { return std::exchange(FFd, -1); }
  void Reset(int fd = -1) {
    if (FFd >= 0) ::close(FFd);
    FFd = fd;
  }

 private:
  int FFd;
};

bool IsUsableName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return name[0] != '.';
}

// The private runtime folder, opened and checked again on the descriptor we keep.
TFd OpenFolder(std::string* error) {
  const std::string path = RuntimeFolder();
  if (path.empty()) {
    *error = "no private runtime folder";
    return TFd();
  }
  TFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (dir.Get() < 0 || ::fstat(dir.Get(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    *error = "the runtime folder " + path + " is not private";
    return TFd();
  }
  return dir;
}

// The socket's address through the folder's descriptor: the very folder that was checked,
// and short whatever the folder's own path.
sockaddr_un Address(int dir, const std::string& file) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + file;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);  // well under 108 bytes
  return address;
}

bool PeerIsUs(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
         peer.uid == ::geteuid();
}

int Connect(int dir, const std::string& file) {
  TFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.Get() < 0) return -1;
  const sockaddr_un address = Address(dir, file);
  int done;
  do {
    done = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (done != 0 && errno == EINTR);
  return done == 0 ? fd.Take() : -1;
}

std::uint32_t Remaining(const QElapsedTimer& clock, std::uint32_t limitMs) {
  const qint64 elapsed = clock.elapsed();
  return elapsed >= limitMs ? 0 : limitMs - static_cast<std::uint32_t>(elapsed);
}

// Waits for the descriptor to become ready for `events` until the limit; false on time-out.
bool WaitFor(int fd, short events, const QElapsedTimer& clock, std::uint32_t limitMs) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(Remaining(clock, limitMs)));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// One message out and its answer in, all before the limit.
bool Deliver(int fd, const QByteArray& message, const QElapsedTimer& clock, std::uint32_t limitMs) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  for (qsizetype sent = 0; sent < message.size();) {
    const ssize_t n = ::send(fd, message.constData() + sent,
                             static_cast<std::size_t>(message.size() - sent), MSG_NOSIGNAL);
    if (n > 0) {
      sent += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd, POLLOUT, clock, limitMs)) return false;
    } else {
      return false;
    }
  }
  char answer[sizeof handover::kAck];
  for (std::size_t got = 0; got < sizeof answer;) {
    const ssize_t n = ::recv(fd, answer + got, sizeof answer - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd, POLLIN, clock, limitMs)) return false;
    } else {
      return false;  // closed without an answer: the message was refused
    }
  }
  return std::memcmp(answer, handover::kAck, sizeof answer) == 0;
}

// One caller: its bytes so far, until the message is whole, refused or out of time.
struct TClient : QObject {
  TClient(int fd, QObject* parent) : QObject(parent), Fd(fd) {}
  TFd Fd;
  QSocketNotifier* Notifier = nullptr;
  QByteArray Bytes;
  std::size_t Wanted = handover::kHeaderBytes;
  bool HeaderRead = false;
};

}  // namespace

struct THandOverListener::TState {
  THandOverListener* Owner = nullptr;
  TFd Dir;
  TFd Socket;
  std::string File;
  dev_t Device = 0;
  ino_t Inode = 0;
  std::vector<TClient*> Clients;  // being served, in the order they came

  void Accept();
  bool HasRoom();
  void Read(TClient* client);
  void Drop(TClient* client);
};

// At the limit, the callers that have hung up are let go of at once rather than when the
// loop gets round to their notices: a caller that has gone holds no place. What such a
// caller sent is read to its end first, as its notice would have.
bool THandOverListener::TState::HasRoom() {
  if (Clients.size() < static_cast<std::size_t>(handover::kMaxClients)) return true;
  const std::vector<TClient*> served = Clients;
  for (TClient* client : served) {
    pollfd p{client->Fd.Get(), POLLRDHUP, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) Read(client);
  }
  return Clients.size() < static_cast<std::size_t>(handover::kMaxClients);
}

void THandOverListener::TState::Accept() {
  for (;;) {
    TFd fd(::accept4(Socket.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd.Get() < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // nothing more waiting (or a passing fault: the notifier calls again)
    }
    // Only this user's own processes may hand anything over; beyond a handful of callers
    // at once, the others are turned away rather than queued without end.
    if (!PeerIsUs(fd.Get()) || !HasRoom()) continue;
    auto* client = new TClient(fd.Take(), Owner);
    Clients.push_back(client);
    client->Notifier = new QSocketNotifier(client->Fd.Get(), QSocketNotifier::Read, client);
    connect(client->Notifier, &QSocketNotifier::activated, client,
            [this, client] { Read(client); });
    QTimer::singleShot(handover::kClientLimitMs, client, [this, client] { Drop(client); });
  }
}

void THandOverListener::TState::Drop(TClient* client) {
  if (client->Fd.Get() < 0) return;
  client->Notifier->setEnabled(false);
  client->Fd.Reset();
  Clients.erase(std::find(Clients.begin(), Clients.end(), client));
  client->deleteLater();
}

void THandOverListener::TState::Read(TClient* client) {
  while (client->Fd.Get() >= 0) {
    const std::size_t have = static_cast<std::size_t>(client->Bytes.size());
    char chunk[16384];
    const std::size_t want = std::min(client->Wanted - have, sizeof chunk);
    const ssize_t n = ::recv(client->Fd.Get(), chunk, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // more later
    if (n <= 0) return Drop(client);  // gone before the message was whole
    client->Bytes.append(chunk, n);
    if (static_cast<std::size_t>(client->Bytes.size()) < client->Wanted) continue;
    if (!client->HeaderRead) {
      const std::optional<std::size_t> body = handover::BodySize(client->Bytes.constData());
      if (!body) return Drop(client);
      client->HeaderRead = true;
      client->Wanted += *body;
      if (*body > 0) continue;
    }
    const std::optional<QStringList> paths =
        handover::DecodeBody(QByteArrayView(client->Bytes).sliced(handover::kHeaderBytes));
    // The answer fits any socket's buffer. A caller that has gone by now no longer waits
    // for it and opens its files itself, so they are taken only when it was told.
    const bool told =
        paths && ::send(client->Fd.Get(), handover::kAck, sizeof handover::kAck,
                        MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(sizeof handover::kAck);
    Drop(client);
    if (told) Q_EMIT Owner->filesArrived(*paths);
    return;
  }
}

THandOverListener::THandOverListener() : F(std::make_unique<TState>()) {
  F->Owner = this;
}

THandOverListener::~THandOverListener() {
  // The name goes with us, unless something else stands there by now.
  struct stat st {};
  if (F->Dir.Get() >= 0 &&
      ::fstatat(F->Dir.Get(), F->File.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISSOCK(st.st_mode) && st.st_dev == F->Device && st.st_ino == F->Inode)
    ::unlinkat(F->Dir.Get(), F->File.c_str(), 0);
}

std::unique_ptr<THandOverListener> THandOverListener::Listen(const std::string& name,
                                                             std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (!IsUsableName(name)) {
    *error = "unusable hand-over name";
    return nullptr;
  }
  std::unique_ptr<THandOverListener> listener(new THandOverListener());
  TState& s = *listener->F;
  s.Dir = OpenFolder(error);
  if (s.Dir.Get() < 0) return nullptr;
  s.File = name + ".sock";
  s.Socket.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (s.Socket.Get() < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  const sockaddr_un address = Address(s.Dir.Get(), s.File);
  const auto bind = [&] {
    return ::bind(s.Socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  };
  if (!bind()) {
    if (errno != EADDRINUSE) {
      *error = "bind " + s.File + ": " + std::strerror(errno);
      return nullptr;
    }
    // Left by a copy that died, or anything else that is not a folder: a live listener
    // answers, a dead one's socket refuses. Nobody else can write in this folder.
    struct stat st {};
    if (::fstatat(s.Dir.Get(), s.File.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISDIR(st.st_mode)) {
      *error = s.File + " is in the way";
      return nullptr;
    }
    if (S_ISSOCK(st.st_mode)) {
      const TFd probe(Connect(s.Dir.Get(), s.File));
      if (probe.Get() >= 0) {
        *error = s.File + " is served by another process";
        return nullptr;
      }
    }
    if (::unlinkat(s.Dir.Get(), s.File.c_str(), 0) != 0 || !bind()) {
      *error = "bind " + s.File + ": " + std::strerror(errno);
      return nullptr;
    }
  }
  struct stat st {};
  if (::fstatat(s.Dir.Get(), s.File.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    s.Device = st.st_dev;
    s.Inode = st.st_ino;
  }
  if (::listen(s.Socket.Get(), 16) != 0) {
    *error = std::string("listen: ") + std::strerror(errno);
    return nullptr;
  }
  auto* notifier = new QSocketNotifier(s.Socket.Get(), QSocketNotifier::Read, listener.get());
  connect(notifier, &QSocketNotifier::activated, listener.get(), [&s] { s.Accept(); });
  return listener;
}

std::string HandOverAddress(const std::string& name) {
  const std::string folder = RuntimeFolder();
  return folder.empty() || !IsUsableName(name) ? std::string() : folder + "/" + name + ".sock";
}

qsizetype HandOver(const std::string& name, const QStringList& paths, std::uint32_t timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  std::string error;
  if (!IsUsableName(name)) return 0;
  const TFd dir(OpenFolder(&error));
  if (dir.Get() < 0) return 0;
  const std::string file = name + ".sock";
  qsizetype delivered = 0;
  while (delivered < paths.size()) {
    const qsizetype count = handover::FittingCount(paths, delivered);
    if (count == 0) break;
    // The running copy may only be starting: its socket comes a moment after its name.
    TFd fd;
    for (;;) {
      fd.Reset(Connect(dir.Get(), file));
      if (fd.Get() >= 0 || (errno != ENOENT && errno != ECONNREFUSED && errno != EAGAIN) ||
          Remaining(clock, timeoutMs) == 0)
        break;
      ::usleep(20000);
    }
    if (fd.Get() < 0 || !PeerIsUs(fd.Get())) break;
    if (!Deliver(fd.Get(), handover::Encode(paths.mid(delivered, count)), clock, timeoutMs)) break;
    delivered += count;
  }
  return delivered;
}

}  // namespace platform
