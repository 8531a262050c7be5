/*
 * Carries one request per connection over a Unix stream socket: connect, send it all, then read
 * until the listener closes its end, which marks the end of the answer.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "SimCtlTransport.h"

namespace zsim {

std::vector<std::string> CommandArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool Exchange(const std::string& path, const std::string& request, std::string& answer,
              std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equal length is refused too, since the NUL needs a byte: a 108-byte sun_path holds 107
  // characters.
  if (path.size() >= sizeof address.sun_path) {
    error = std::strerror(ENAMETOOLONG);
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error = std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = write(fd, request.data() + sent, request.size() - sent);
    // A failed send still goes on to the read, and the result is true even with no answer.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
    answer.append(chunk, static_cast<std::size_t>(n));
  close(fd);
  return true;
}

}  // namespace zsim
