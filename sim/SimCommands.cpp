// The control commands of zephyrion-simctl, run on the zsim_ functions.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "SimCategories.h"
#include "SimControlPath.h"
#include "SimState.h"
#include "ZephyrionSim.h"

namespace zsim {
namespace {

using TArgs = std::vector<std::string>;

// Text only: the chain of tests in Run decides what is accepted, so a new command needs a branch
// there as well as a line here.
constexpr const char* kHelp =
    "list                        devices: slot, plugged, open, serial, description\n"
    "status [i]                  state of every device (or of slot i), stream, misuse\n"
    "plug [i] | unplug [i]       plug or unplug slot i (default 0)\n"
    "add <desc> <serial>         attach one more device\n"
    "clear | reset               remove every device | back to the start-up scenario\n"
    "version <reply> [i]         version reply (escapes allowed); all devices without i\n"
    "refuse <FLAG> | refuse -    answer SET_ERR for FLAG | refuse nothing\n"
    "reply <prefix> <text> [i]   next command beginning with prefix gets this reply\n"
    "silence <prefix> [i]        next command beginning with prefix gets no reply\n"
    "rate <lines/s> [len] [throttle|burst]  debug stream pace and line length\n"
    "delay <ms>                  reply delay\n"
    "output <i> on|off           debug output on or off without a command\n"
    "inject <i> <text>           raw bytes into the receive queue (\\r \\n \\t \\0 \\\\ \\xNN)\n"
    "preload <n> [i]             n stream lines into the receive queue now\n"
    "capacity <bytes>            receive queue size\n"
    "linkreset on|off            every open starts from power-on link settings (on) or not\n"
    "fail <call> [count|always]  the next count calls fail (0 clears); FT_ListDevices:<i>\n"
    "commands [i]                commands the device received\n"
    "misuse                      the misuse report\n";

// A request containing kArgSeparator is split at each one, which keeps spaces and empty arguments,
// so a description may be several words. Without it the request is split at white space, and a
// blank request gives no arguments.
TArgs Split(const std::string& request) {
  TArgs args;
  if (request.find(kArgSeparator) != std::string::npos) {
    std::size_t begin = 0;
    for (;;) {
      const std::size_t end = request.find(kArgSeparator, begin);
      // When no separator is left, end is npos and the oversized length makes substr take the
      // rest.
      args.push_back(request.substr(begin, end - begin));
      if (end == std::string::npos) break;
      begin = end + 1;
    }
  } else {
    std::istringstream words(request);
    for (std::string word; words >> word;) args.push_back(word);
  }
  return args;
}

// The whole text must be a decimal number: "12" and "-3" pass, "12x", "0x10" and "" do not. value
// is written even when the result is false.
bool Number(const std::string& text, long& value) {
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0';
}

// Device slot from args[at], or 0 when absent; false when it is not a slot.
bool SlotArg(const TArgs& args, std::size_t at, int& dev) {
  long value = 0;
  if (args.size() <= at) {
    dev = 0;
  } else if (!Number(args[at], value)) {
    return false;
  } else {
    dev = static_cast<int>(value);
  }
  // The default slot is checked too, so a command without a slot fails when there are no devices.
  return dev >= 0 && dev < zsim_device_count();
}

// Labels come in table order, whatever else is set: 0x8002 gives "ARP TCP". Bits without a table
// entry are left out.
std::string Categories(std::uint32_t bits) {
  std::string names;
  for (const auto& source : kCategories)
    if (bits & (1u << source.Bit)) names += std::string(names.empty() ? "" : " ") + source.Label;
  return names.empty() ? "none" : names;
}

std::string DeviceLine(int dev) {
  TSimulator& sim = Sim();
  std::string serial, description;
  {
    // The inner block releases the lock before zsim_get_status, which takes it again itself.
    std::lock_guard lock(sim.FMutex);
    if (TSimDevice* device = sim.Slot(dev)) {
      serial = device->FSerial;
      description = device->FDescription;
    }
  }
  // Zeroed first, so a device removed since the lock was released shows as unplugged and closed.
  zsim_device_status status{};
  zsim_get_status(dev, &status);
  char line[160];
  std::snprintf(line, sizeof line, "%d %s %s %s %s", dev, status.plugged ? "plugged" : "unplugged",
                status.open ? "open" : "closed", serial.c_str(), description.c_str());
  return line;
}

std::string DeviceStatus(int dev) {
  zsim_device_status s{};
  zsim_link_settings l{};
  // Comes first because it advances the device, so the next line number printed below is up to
  // date. Each zsim_ call locks separately, so the figures need not all belong to one instant.
  zsim_get_status(dev, &s);
  zsim_get_link(dev, &l);
  char text[1024];
  std::snprintf(
      text, sizeof text,
      "device %s\n  output %s, categories: %s\n  receive queue %u bytes, lost %llu bytes, "
      "next line %lld\n  link %u baud, %u data bits, stop %u, parity %u, flow 0x%x, latency %u "
      "ms, time-outs %u/%u ms\n  opens %u, closes %u, resets %u, purges %u, reads %u, writes %u, "
      "status queries %u, commands %d\n",
      DeviceLine(dev).c_str(), s.output_on ? "on" : "off",
      Categories(zsim_enabled_categories(dev)).c_str(), s.rx_queued,
      static_cast<unsigned long long>(s.lost_bytes),
      static_cast<long long>(zsim_stream_next_seq(dev)), l.baud_rate, l.word_length, l.stop_bits,
      l.parity, l.flow_control, l.latency_ms, l.read_timeout_ms, l.write_timeout_ms, s.opens,
      s.closes, s.resets, s.purges_rx, s.reads, s.writes, s.status_queries,
      zsim_command_count(dev));
  return text;
}

std::string Status(const TArgs& args) {
  std::string out;
  int dev = 0;
  if (args.size() > 1) {
    if (!SlotArg(args, 1, dev)) return "error: no such device\n";
    out += DeviceStatus(dev);
  } else {
    for (int i = 0; i < zsim_device_count(); ++i) out += DeviceStatus(i);
  }
  TSimulator& sim = Sim();
  // Locked only now, since the device reports above go through functions that take the same lock.
  std::lock_guard lock(sim.FMutex);
  const TStreamConfig& stream = sim.FStream;
  const std::string length = stream.LineLength ? std::to_string(stream.LineLength) + " bytes a line"
                                               : std::string("natural line length");
  char text[200];
  std::snprintf(text, sizeof text,
                "stream %g lines/s, %s, %s; reply delay %lld us; opens %s; misuse %zu\n",
                stream.LinesPerSecond, length.c_str(),
                stream.Throttle ? "throttled to the link" : "unthrottled",
                static_cast<long long>(sim.FReplyDelayNs / 1000),
                sim.FOpenResetsLink ? "reset the link" : "keep the link", sim.FMisuse.size());
  return out + text;
}

// args must hold at least the command name, which ExecuteControl ensures. Several branches test
// their arguments together with the name, so a command with missing or unusable arguments matches
// none of them and reaches the error at the end.
std::string Run(const TArgs& args) {
  const std::string& cmd = args[0];
  const std::size_t argc = args.size();
  int dev = 0;
  long value = 0;
  // n counts arguments after the command name: "add X" has argc 2, so needs(2) is false.
  auto needs = [&](std::size_t n) { return argc >= n + 1; };

  if (cmd == "help") return kHelp;
  if (cmd == "list") {
    std::string out;
    for (int i = 0; i < zsim_device_count(); ++i) out += DeviceLine(i) + "\n";
    return out;
  }
  if (cmd == "status") return Status(args);
  if (cmd == "plug" || cmd == "unplug") {
    if (!SlotArg(args, 1, dev)) return "error: no such device\n";
    cmd == "plug" ? zsim_plug(dev) : zsim_unplug(dev);
    return DeviceLine(dev) + "\n";
  }
  if (cmd == "add" && needs(2))
    return DeviceLine(zsim_add_device(args[1].c_str(), args[2].c_str())) + "\n";
  if (cmd == "clear" || cmd == "reset") {
    cmd == "clear" ? zsim_clear_devices() : zsim_reset();
    return "";
  }
  if (cmd == "version" && needs(1)) {
    const std::string reply = DecodeEscapes(args[1]);
    // Here a missing slot means all devices, so SlotArg, which would turn it into slot 0, is
    // called only when a slot was given.
    dev = -1;
    if (argc > 2 && !SlotArg(args, 2, dev)) return "error: no such device\n";
    // The length is passed along because the decoded reply may contain NUL bytes.
    zsim_set_version_reply(dev, reply.data(), static_cast<int>(reply.size()));
    return "";
  }
  if (cmd == "refuse" && needs(1)) {
    zsim_refuse_flag(args[1] == "-" ? nullptr : args[1].c_str());
    return "";
  }
  if ((cmd == "reply" && needs(2)) || (cmd == "silence" && needs(1))) {
    const bool silent = cmd == "silence";
    // silence has no reply text, so its slot comes one place earlier than that of reply.
    if (!SlotArg(args, silent ? 2 : 3, dev)) return "error: no such device\n";
    const std::string reply = silent ? std::string() : DecodeEscapes(args[2]);
    // The null pointer, not the empty string, is what asks for no reply at all.
    zsim_script_reply(dev, args[1].c_str(), silent ? nullptr : reply.data(),
                      static_cast<int>(reply.size()));
    return "";
  }
  if (cmd == "rate" && needs(1)) {
    const double rate = std::strtod(args[1].c_str(), nullptr);
    long length = 0;
    bool burst = false;
    // Length and pacing may come in either order, and the last of each counts. "rate 200 80 burst"
    // gives 200 lines a second, 80 bytes a line, unthrottled; with neither word the stream is
    // throttled, and without a length it stays 0, the natural one.
    for (std::size_t i = 2; i < argc; ++i) {
      if (args[i] == "burst" || args[i] == "throttle")
        burst = args[i] == "burst";
      else if (!Number(args[i], length))
        return "error: bad line length\n";
    }
    zsim_set_stream(rate, static_cast<int>(length), burst ? 0 : 1);
    return "";
  }
  if (cmd == "delay" && needs(1)) {
    // Parsed as a fraction, so "1.5" becomes 1500 us.
    zsim_set_reply_delay_us(static_cast<int64_t>(std::strtod(args[1].c_str(), nullptr) * 1000));
    return "";
  }
  if (cmd == "output" && needs(2)) {
    if (!SlotArg(args, 1, dev)) return "error: no such device\n";
    zsim_set_output(dev, args[2] == "on" ? 1 : 0);
    return "";
  }
  if (cmd == "inject" && needs(2)) {
    if (!SlotArg(args, 1, dev)) return "error: no such device\n";
    const std::string bytes = DecodeEscapes(args[2]);
    zsim_inject(dev, bytes.data(), bytes.size());
    // Counts the bytes after decoding, not the characters typed.
    return std::to_string(bytes.size()) + " bytes\n";
  }
  // A count that is negative or no number is not handled here but falls through to the final
  // error.
  if (cmd == "preload" && needs(1) && Number(args[1], value) && value >= 0) {
    if (!SlotArg(args, 2, dev)) return "error: no such device\n";
    const int64_t first = zsim_preload(dev, static_cast<uint32_t>(value));
    if (first < 0) return "error: the device is not open\n";
    return "first line " + std::to_string(first) + "\n";
  }
  if (cmd == "capacity" && needs(1) && Number(args[1], value) && value > 0) {
    zsim_set_rx_capacity(static_cast<size_t>(value));
    return "";
  }
  if (cmd == "linkreset" && needs(1) && (args[1] == "on" || args[1] == "off")) {
    zsim_set_open_resets_link(args[1] == "on" ? 1 : 0);
    return "";
  }
  if (cmd == "fail" && needs(1)) {
    // One failure is the default; "always" is passed on as -1 and an explicit 0 clears the fault.
    value = 1;
    if (argc > 2 && args[2] == "always")
      value = -1;
    else if (argc > 2 && !Number(args[2], value))
      return "error: bad count\n";
    if (zsim_fail(args[1].c_str(), static_cast<int>(value)) != 0)
      return "error: no such entry point\n";
    return "";
  }
  if (cmd == "commands") {
    if (!SlotArg(args, 1, dev)) return "error: no such device\n";
    // The first call only measures; the extra byte is for the terminator, which pop_back removes
    // again. A command arriving between the two calls is cut off, as the copy is bounded by the
    // buffer.
    std::string log(zsim_commands_seen(dev, nullptr, 0) + 1, '\0');
    zsim_commands_seen(dev, log.data(), log.size());
    log.pop_back();
    return log.empty() ? "" : log + "\n";
  }
  if (cmd == "misuse") {
    std::string report(zsim_misuse_report(nullptr, 0) + 1, '\0');
    zsim_misuse_report(report.data(), report.size());
    report.pop_back();
    return std::to_string(zsim_misuse_count()) + " misuse\n" +
           (report.empty() ? "" : report + "\n");
  }
  return "error: unknown command or missing arguments (try help)\n";
}

}  // namespace

// Success is read from the text alone: an answer starting with "error: " is a failure, so no
// successful answer may start that way.
std::string ExecuteControl(const std::string& request, bool& ok) {
  const TArgs args = Split(request);
  // The check for empty args protects Run, which reads args[0] at once.
  std::string answer = args.empty() ? "error: empty command\n" : Run(args);
  // Every failure is answered by one error line and nothing else.
  ok = answer.rfind("error: ", 0) != 0;
  // Commands with nothing to report return an empty string, so their whole answer is this line.
  if (ok) answer += "ok\n";
  return answer;
}

}  // namespace zsim

// Unlike the zsim_ text functions it returns success or failure, not a length, so a caller cannot
// tell that a long answer was cut. The result stays right even if the closing "ok" did not fit. A
// null request counts as an empty command and fails.
extern "C" ZSIM_API int zsim_control_execute(const char* request, char* out, size_t n) {
  bool ok = false;
  const std::string answer = zsim::ExecuteControl(request ? request : "", ok);
  if (out != nullptr && n > 0) {
    const std::size_t take = std::min(answer.size(), n - 1);
    std::memcpy(out, answer.data(), take);
    out[take] = '\0';
  }
  return ok ? 0 : -1;
}
