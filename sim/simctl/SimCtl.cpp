// zephyrion-simctl: tells the simulated device inside a running tool what to do.
// Usage: zephyrion-simctl <command> [arguments...]; "help" lists the commands.
#include <cstdio>
#include <string>
#include <vector>

#include "SimControlPath.h"
#include "SimCtlTransport.h"

namespace {

// Joins the arguments the way the library splits them.
bool BuildRequest(const std::vector<std::string>& args, std::string& request) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.find('\n') != std::string::npos || arg.find(zsim::kArgSeparator) != std::string::npos)
      return false;
    if (i > 0) request += zsim::kArgSeparator;
    request += arg;
  }
  request += '\n';
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = zsim::CommandArguments(argc, argv);
  if (args.empty()) {
    std::fprintf(stderr, "usage: zephyrion-simctl <command> [arguments...]  (try: help)\n");
    return 2;
  }
  std::string request;
  if (!BuildRequest(args, request)) {
    std::fprintf(stderr, "zephyrion-simctl: write line ends as \\r or \\n escapes\n");
    return 2;
  }
  std::string error;
  const std::string path = zsim::ControlSocketPath(error);
  if (path.empty()) {
    std::fprintf(stderr, "zephyrion-simctl: %s\n", error.c_str());
    return 2;
  }
  std::string answer;
  if (!zsim::Exchange(path, request, answer, error)) {
    std::fprintf(stderr, "zephyrion-simctl: no simulated device listens on %s: %s\n", path.c_str(),
                 error.c_str());
    return 2;
  }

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
