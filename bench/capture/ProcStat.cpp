/*
 * Reads CPU figures for a process and the load average from /proc, and supplies the clock, sleep
 * and median helpers. Both CPU functions return running totals, so a caller takes two readings and
 * subtracts.
 */
#include "ProcStat.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

std::int64_t ProcessCpuUs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name sits in parentheses and may itself hold spaces or ')', so fields are counted
  // from the last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string> fields;
  std::string field;
  for (std::size_t i = close + 2; i <= text.size(); ++i) {
    // The extra pass at i == size stores the last field, which no space follows.
    if (i == text.size() || text[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += text[i];
    }
  }
  // utime and stime are the 14th and 15th fields of the line (12th and 13th here).
  if (fields.size() < 13) return -1;
  const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
  // At 100 ticks per second, 250 ticks become 2,500,000 us.
  return static_cast<std::int64_t>(ticks * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK)));
}

std::int64_t ProcessRunTimeUs(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = ::opendir(folder.c_str());
  if (tasks == nullptr) return -1;
  std::int64_t ns = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream schedstat(folder + "/" + entry->d_name + "/schedstat");
    std::int64_t onCpu = 0;
    // A thread that ended since readdir has no file to read and adds nothing.
    if (schedstat >> onCpu) ns += onCpu;
  }
  ::closedir(tasks);
  return ns / 1000;
}

std::string LoadAverage() {
  std::ifstream load("/proc/loadavg");
  std::string a, b, c;
  load >> a >> b >> c;
  return a + " " + b + " " + c;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // An even count takes the upper middle value: 1, 2, 3, 4 gives 3.
  return values[values.size() / 2];
}

std::int64_t MonotonicUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
