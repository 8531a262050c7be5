// zephyrion-simctl: tells the simulated device inside a running tool what to do.
// Usage: zephyrion-simctl <command> [arguments...]; "help" lists the commands.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "SimControlPath.h"

namespace {

// Joins the arguments the way the library splits them.
bool BuildRequest(int argc, char** argv, std::string& request) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.find('\n') != std::string::npos || arg.find(zsim::kArgSeparator) != std::string::npos)
      return false;
    if (i > 1) request += zsim::kArgSeparator;
    request += arg;
  }
  request += '\n';
  return true;
}

int Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zephyrion-simctl <command> [arguments...]  (try: help)\n");
    return 2;
  }
  std::string request;
  if (!BuildRequest(argc, argv, request)) {
    std::fprintf(stderr, "zephyrion-simctl: write line ends as \\r or \\n escapes\n");
    return 2;
  }
  std::string error;
  const std::string path = zsim::ControlSocketPath(error);
  if (path.empty()) {
    std::fprintf(stderr, "zephyrion-simctl: %s\n", error.c_str());
    return 2;
  }
  const int fd = Connect(path);
  if (fd < 0) {
    std::fprintf(stderr, "zephyrion-simctl: no simulated device listens on %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return 2;
  }
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = write(fd, request.data() + sent, request.size() - sent);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
    answer.append(chunk, static_cast<std::size_t>(n));
  close(fd);

  // The last line is "ok" or "error: ..."; everything before it is the answer.
  const bool ok = answer.size() >= 3 && answer.compare(answer.size() - 3, 3, "ok\n") == 0 &&
                  (answer.size() == 3 || answer[answer.size() - 4] == '\n');
  if (ok) {
    std::fwrite(answer.data(), 1, answer.size() - 3, stdout);
    return 0;
  }
  std::fprintf(stderr, "zephyrion-simctl: %s", answer.empty() ? "no answer\n" : answer.c_str());
  return 1;
}
