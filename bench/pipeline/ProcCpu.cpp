#include "ProcCpu.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "PipelineRig.h"

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// "N" of ":N", ":N.S", "host:N.S"; empty when DISPLAY names no number.
std::string DisplayNumber() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) return {};
  std::string text = display;
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return {};
  text = text.substr(colon + 1);
  text = text.substr(0, text.find('.'));
  return AllDigits(text) ? text : std::string{};
}

std::vector<std::string> CommandLine(pid_t pid) {
  const std::string raw = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> words;
  std::string::size_type at = 0;
  while (at < raw.size()) {
    const auto end = raw.find('\0', at);
    words.push_back(raw.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return words;
}

std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// utime + stime of /proc/<pid>/stat, in microseconds; -1 when unreadable.
std::int64_t StatCpuUs(const std::string& statPath) {
  const std::string stat = ReadFile(statPath);
  const auto paren = stat.rfind(')');  // the command may hold blanks and parentheses
  if (paren == std::string::npos) return -1;
  std::istringstream fields(stat.substr(paren + 1));
  std::string field;
  std::int64_t utime = 0, stime = 0;
  // After the command: field 3 (state) ... 14 utime, 15 stime.
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) utime = std::atoll(field.c_str());
    if (n == 15) stime = std::atoll(field.c_str());
  }
  if (!fields) return -1;
  return (utime + stime) * 1000000 / ::sysconf(_SC_CLK_TCK);
}

// The inodes of the sockets bound to the display's path: the server's listening
// socket and the connections it accepted (a client's end has no path).
std::set<std::string> DisplaySocketInodes(const std::string& number) {
  const std::string path = "/tmp/.X11-unix/X" + number;
  std::set<std::string> inodes;
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode, bound;
    if (!(fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> bound)) continue;
    if (bound == path || bound == "@" + path) inodes.insert(inode);
  }
  return inodes;
}

// The process holding one of these sockets open; -1 when none of ours can be seen.
pid_t SocketOwner(const std::set<std::string>& inodes) {
  if (inodes.empty()) return -1;
  const pid_t self = ::getpid();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pidText = entry.path().filename().string();
    if (!AllDigits(pidText)) continue;
    const auto pid = static_cast<pid_t>(std::atol(pidText.c_str()));
    if (pid == self) continue;
    std::error_code fdError;
    for (const auto& fd : std::filesystem::directory_iterator(entry.path() / "fd", fdError)) {
      std::error_code linkError;
      const std::string target = std::filesystem::read_symlink(fd.path(), linkError).string();
      if (target.rfind("socket:[", 0) != 0) continue;
      if (inodes.count(target.substr(8, target.size() - 9)) != 0) return pid;
    }
  }
  return -1;
}

}  // namespace

std::vector<TThreadCpu> ThreadCpuTable() {
  std::vector<TThreadCpu> table;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    TThreadCpu thread;
    thread.Tid = static_cast<pid_t>(std::atol(task.path().filename().c_str()));
    thread.CpuUs = ThreadCpuUs(thread.Tid);
    if (thread.CpuUs < 0) continue;  // ended meanwhile
    std::ifstream comm(task.path() / "comm");
    std::getline(comm, thread.Name);
    table.push_back(std::move(thread));
  }
  return table;
}

TXServer FindXServer() {
  TXServer server;
  const std::string number = DisplayNumber();
  if (number.empty()) {
    server.Name = "DISPLAY names no display number";
    return server;
  }
  const std::string display = ":" + number;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pidText = entry.path().filename().string();
    if (!AllDigits(pidText)) continue;
    const auto pid = static_cast<pid_t>(std::atol(pidText.c_str()));
    const std::vector<std::string> words = CommandLine(pid);
    // X servers are named X..., as Xvfb and Xorg; not a script that passes the display on.
    if (words.empty() || BaseName(words[0]).rfind('X', 0) != 0) continue;
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (words[i] == display) {
        server.Pid = pid;
        server.Name = BaseName(words[0]);
        server.How = "its command line names " + display;
        return server;
      }
    }
  }
  // A server started with -displayfd names no display: the one holding the display's
  // socket is it.
  const std::string socketPath = "/tmp/.X11-unix/X" + number;
  if (const pid_t pid = SocketOwner(DisplaySocketInodes(number)); pid > 0) {
    const std::vector<std::string> words = CommandLine(pid);
    server.Pid = pid;
    server.Name = words.empty() ? "?" : BaseName(words[0]);
    server.How = "its socket " + socketPath;
    return server;
  }
  // The server writes its pid into the display's lock file.
  const std::string lockPath = "/tmp/.X" + number + "-lock";
  std::string pidText = ReadFile(lockPath);
  pidText.erase(0, pidText.find_first_not_of(" \t"));
  pidText = pidText.substr(0, pidText.find_first_not_of("0123456789"));
  if (AllDigits(pidText)) {
    const auto pid = static_cast<pid_t>(std::atol(pidText.c_str()));
    const std::vector<std::string> words = CommandLine(pid);
    if (!words.empty()) {
      server.Pid = pid;
      server.Name = BaseName(words[0]);
      server.How = "the lock file " + lockPath;
      return server;
    }
  }
  server.Name = "no X server process for display " + display + " (command lines, " + socketPath +
                ", " + lockPath + ")";
  return server;
}

std::int64_t OtherProcessCpuUs(pid_t pid) {
  if (pid <= 0) return -1;
  const std::string dir = "/proc/" + std::to_string(pid);
  // The scheduler's run time per thread, in nanoseconds; stat's ticks are 10 ms coarse.
  std::int64_t ns = 0;
  bool any = false;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(dir + "/task", error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    std::int64_t runNs = 0;
    if (schedstat >> runNs) {
      ns += runNs;
      any = true;
    }
  }
  if (any) return ns / 1000;
  return StatCpuUs(dir + "/stat");
}

double LoadAverage() {
  std::ifstream loadavg("/proc/loadavg");
  double load = -1;
  loadavg >> load;
  return load;
}
