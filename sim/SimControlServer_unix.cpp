// The control listener on a Unix socket, served by one background thread, so that
// zephyrion-simctl can reach the devices inside a running tool.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "SimControlPath.h"
#include "SimControlServer.h"

namespace zsim {
namespace {

// FListen doubles as the running flag and is set only once the socket and the wake pipe are ready.
// The thread reads FListen and FWake without a lock: they are written before it starts and changed
// only after it is joined. FStop alone changes while it runs, hence the atomic.
class TControlServer {
 public:
  ~TControlServer() { Stop(); }

  bool Running() const { return FListen >= 0; }

  bool Start() {
    if (Running()) return true;
    std::string error;
    FPath = ControlSocketPath(error);
    if (FPath.empty()) return ControlNote("control disabled: " + error);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path's terminating zero must fit as well, so a path of exactly the array's size is
    // refused.
    if (FPath.size() >= sizeof address.sun_path)
      return ControlNote("control path too long: " + FPath);
    std::memcpy(address.sun_path, FPath.c_str(), FPath.size() + 1);

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return ControlNote(std::string("control socket: ") + std::strerror(errno));
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    int bound = bind(fd, raw, sizeof address);
    // A socket file outlives the process that bound it, so this error alone does not prove that a
    // server is there; a connect that succeeds does.
    if (bound != 0 && errno == EADDRINUSE) {
      // A socket file is there: another running tool serves it, or it is stale.
      const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const bool alive = probe >= 0 && connect(probe, raw, sizeof address) == 0;
      if (probe >= 0) close(probe);
      if (alive) {
        close(fd);
        return ControlNote("control socket " + FPath + " is served by another process");
      }
      unlink(FPath.c_str());
      bound = bind(fd, raw, sizeof address);
    }
    if (bound != 0 || listen(fd, 4) != 0 || pipe2(FWake, O_CLOEXEC) != 0) {
      // Taken before close, which may change errno.
      const std::string reason = std::strerror(errno);
      close(fd);
      return ControlNote("control socket " + FPath + ": " + reason);
    }
    // Both are set before the thread starts, because Run reads them from its first pass on.
    FListen = fd;
    FStop = false;
    FThread = std::thread([this] { Run(); });
    return true;
  }

  void Stop() {
    if (!Running()) return;
    // The order matters: the flag first, then the byte that ends a poll without a time limit, then
    // the join. The descriptors are closed only after that, since the thread uses them to its end.
    FStop = true;
    const char wake = 1;
    if (write(FWake[1], &wake, 1) < 0) {
      // the thread still sees FStop at its next wake-up
    }
    if (FThread.joinable()) FThread.join();
    close(FListen);
    close(FWake[0]);
    close(FWake[1]);
    FListen = -1;
    unlink(FPath.c_str());
  }

 private:
  void Run() {
    while (!FStop) {
      pollfd fds[2] = {{FListen, POLLIN, 0}, {FWake[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The wake byte is never read; the thread ends here and Stop closes the pipe with the byte
      // in it.
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const int client = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        Serve(client);
        close(client);
      }
    }
  }

  static void Serve(int client) {
    // A stuck client must not hold the listener for long.
    timeval limit{2, 0};
    // With the limit set, a read that gets nothing for two seconds returns -1, which ends the loop
    // below; what has come by then is answered.
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::string request;
    char chunk[4096];
    // The size is tested before each read, so the request can pass kMaxRequest by less than one
    // chunk: 65535 bytes may still grow by 4096.
    while (request.size() < kMaxRequest && request.find('\n') == std::string::npos) {
      const ssize_t n = read(client, chunk, sizeof chunk);
      if (n <= 0) break;
      request.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string answer = AnswerControlRequest(request);
    std::size_t sent = 0;
    while (sent < answer.size()) {
      // A write may take only part of the answer, so the next one goes on from sent.
      const ssize_t n = write(client, answer.data() + sent, answer.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }

  std::string FPath;
  int FListen = -1;
  int FWake[2] = {-1, -1};
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// Destroyed at exit: stops the thread and removes the socket file.
TControlServer gServer;

}  // namespace

bool StartControlListener() {
  return gServer.Start();
}

void StopControlListener() {
  gServer.Stop();
}

bool ControlListenerRunning() {
  return gServer.Running();
}

}  // namespace zsim
