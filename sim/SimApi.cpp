// The zsim_ control functions for tests and benchmarks in the same process.
#include <algorithm>
#include <cstring>

#include "SimState.h"
#include "SimStream.h"

using namespace zsim;

namespace {

// Works like snprintf: the result is the full length of text, whatever was copied, so a caller can
// ask with a null buf and n of 0 first and then allocate one byte more. With 10 bytes of text and
// n of 4, buf gets 3 bytes and the terminator, and 10 is returned.
std::size_t CopyOut(const std::string& text, char* buf, std::size_t n) {
  if (buf != nullptr && n > 0) {
    const std::size_t take = std::min(text.size(), n - 1);
    std::memcpy(buf, text.data(), take);
    buf[take] = '\0';
  }
  return text.size();
}

// The newline goes before an item, not after it, so the text has no trailing newline and an empty
// list gives an empty string.
std::string Joined(const std::vector<std::string>& items) {
  std::string all;
  for (const auto& item : items) {
    if (!all.empty()) all += '\n';
    all += item;
  }
  return all;
}

// A negative n means bytes ends at its first NUL; otherwise exactly n bytes are taken, so a reply
// may contain NULs.
std::string Bytes(const char* bytes, int n) {
  if (bytes == nullptr) return {};
  return n < 0 ? std::string(bytes) : std::string(bytes, static_cast<std::size_t>(n));
}

// Runs body on device dev with the lock held and wakes waiting readers after.
template <typename F>
auto OnSlot(int dev, F&& body)
    -> decltype(body(std::declval<TSimulator&>(), std::declval<TSimDevice&>())) {
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  TSimDevice* device = sim.Slot(dev);
  // The -1 is converted to the body's own return type; body does not run and no reader is woken.
  if (device == nullptr) return -1;
  auto result = body(sim, *device);
  sim.Wake();
  return result;
}

}  // namespace

extern "C" {

void zsim_reset(void) {
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  sim.FHandles.clear();
  sim.LoadScenario();
  sim.FMisuse.clear();
  sim.FFaults.clear();
  sim.FRefused.clear();
  // These settings are assigned after LoadScenario, so they win over anything it left in the same
  // fields.
  sim.FStream = TStreamConfig{};
  sim.FReplyDelayNs = 2 * kNsPerMs;
  sim.FRxCapacity = std::size_t{1} << 20;
  sim.FOpenResetsLink = true;
  sim.Wake();
}

void zsim_clear_devices(void) {
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  for (auto& device : sim.FDevices) {
    // Both marks are made before the list is emptied, because afterwards no slot leads to these
    // devices.
    sim.Unplug(*device);
    device->FRemoved = true;
  }
  sim.FDevices.clear();
  sim.Wake();
}

int zsim_add_device(const char* description, const char* serial) {
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  return sim.AddDevice(description ? description : "", serial ? serial : "");
}

int zsim_device_count(void) {
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  return static_cast<int>(sim.FDevices.size());
}

int zsim_unplug(int dev) {
  return OnSlot(dev, [](TSimulator& sim, TSimDevice& device) {
    // Unplugging a device twice is harmless: the second call changes nothing and still returns 0.
    if (device.FPlugged) sim.Unplug(device);
    return 0;
  });
}

int zsim_plug(int dev) {
  return OnSlot(dev, [](TSimulator&, TSimDevice& device) {
    device.FPlugged = true;
    return 0;
  });
}

// A negative dev sets the reply of every device in the list at this moment and succeeds even if
// there are none; that case is why OnSlot, which serves one slot, is not used.
int zsim_set_version_reply(int dev, const char* bytes, int n) {
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  const std::string reply = Bytes(bytes, n);
  if (dev < 0) {
    for (auto& device : sim.FDevices) device->FVersionReply = reply;
    return 0;
  }
  TSimDevice* device = sim.Slot(dev);
  if (device == nullptr) return -1;
  device->FVersionReply = reply;
  return 0;
}

void zsim_set_reply_delay_us(int64_t us) {
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  // A negative delay counts as none. 2500 us is stored as 2500000 ns.
  sim.FReplyDelayNs = std::max<int64_t>(0, us) * 1000;
}

void zsim_refuse_flag(const char* flag) {
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  // Refused flags add up from call to call until a null flag clears them all.
  if (flag == nullptr)
    sim.FRefused.clear();
  else
    sim.FRefused.insert(flag);
}

int zsim_script_reply(int dev, const char* command_prefix, const char* bytes, int n) {
  return OnSlot(dev, [&](TSimulator&, TSimDevice& device) {
    TScriptedReply script;
    script.Prefix = command_prefix ? command_prefix : "";
    // With null bytes Reply stays unset, which stands for silence; an empty but non-null text sets
    // an empty reply instead.
    if (bytes != nullptr) script.Reply = Bytes(bytes, n);
    device.FScripts.push_back(std::move(script));
    return 0;
  });
}

// The result says only that the slot exists, not how many bytes the queue had room for.
int zsim_inject(int dev, const void* bytes, size_t n) {
  return OnSlot(dev, [&](TSimulator& sim, TSimDevice& device) {
    device.Inject(NowNs(), std::string(static_cast<const char*>(bytes), n), sim.Env());
    return 0;
  });
}

int zsim_set_output(int dev, int on) {
  return OnSlot(dev, [&](TSimulator& sim, TSimDevice& device) {
    device.SetOutput(NowNs(), on != 0, sim.Env());
    return 0;
  });
}

// Does not go through OnSlot, whose -1 would read as a mask with every bit set. An unknown slot
// gives 0, the same as a device with all categories off.
uint32_t zsim_enabled_categories(int dev) {
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  TSimDevice* device = sim.Slot(dev);
  return device ? device->FCategories : 0;
}

int zsim_set_categories(int dev, uint32_t slot_bits) {
  return OnSlot(dev, [&](TSimulator& sim, TSimDevice& device) {
    // Brings the device up to the present under the old mask before the new one takes effect.
    device.Advance(NowNs(), sim.Env());
    // Bits 26 and 27 belong to no category, so they are dropped: 0xFFFFFFFF is stored as
    // 0xF3FFFFFF.
    device.FCategories = slot_bits & ~((1u << 26) | (1u << 27));
    return 0;
  });
}

// An unknown slot looks like an empty log here; zsim_command_count tells the two apart by
// returning -1.
size_t zsim_commands_seen(int dev, char* buf, size_t n) {
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  TSimDevice* device = sim.Slot(dev);
  return CopyOut(device ? Joined(device->FCommands) : std::string(), buf, n);
}

int zsim_command_count(int dev) {
  return OnSlot(dev, [](TSimulator&, TSimDevice& device) {
    return static_cast<int>(device.FCommands.size());
  });
}

int zsim_clear_commands(int dev) {
  return OnSlot(dev, [](TSimulator&, TSimDevice& device) {
    device.FCommands.clear();
    return 0;
  });
}

void zsim_set_stream(double lines_per_s, int line_len, int throttle) {
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  // Lines already on the wire keep the pace they were sent with.
  const std::int64_t now = NowNs();
  // Must be taken before FStream changes below, since every device is advanced to the same instant
  // with it.
  const TDeviceEnv before = sim.Env();
  for (auto& device : sim.FDevices) device->Advance(now, before);
  sim.FStream.LinesPerSecond = std::max(0.0, lines_per_s);
  // Zero or less selects the natural line length; any other length is forced into the allowed
  // range.
  sim.FStream.LineLength = line_len <= 0 ? 0 : std::clamp(line_len, kMinLineLength, kMaxLineLength);
  sim.FStream.Throttle = throttle != 0;
  sim.Wake();
}

int64_t zsim_preload(int dev, uint32_t n) {
  return OnSlot(dev, [&](TSimulator& sim, TSimDevice& device) -> int64_t {
    return device.Preload(NowNs(), n, sim.Env());
  });
}

// Reads the number as it stands, without advancing the device first.
int64_t zsim_stream_next_seq(int dev) {
  return OnSlot(dev, [](TSimulator&, TSimDevice& device) -> int64_t { return device.FNextSeq; });
}

int64_t zsim_stream_arrival_us(int dev, uint32_t seq) {
  return OnSlot(dev, [&](TSimulator& sim, TSimDevice& device) -> int64_t {
    // Advancing first lets a line that is due by now have its arrival time recorded before it is
    // looked up.
    device.Advance(NowNs(), sim.Env());
    const std::int64_t ns = device.ArrivalNs(seq);
    // Any negative time becomes -1; others are rounded down, so 1999 ns gives 1 us.
    return ns < 0 ? -1 : ns / 1000;
  });
}

void zsim_set_rx_capacity(size_t bytes) {
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  sim.FRxCapacity = std::max<std::size_t>(bytes, 1);
}

void zsim_set_open_resets_link(int on) {
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  sim.FOpenResetsLink = on != 0;
}

int zsim_fail(const char* call, int count) {
  if (call == nullptr) return -1;
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  // A null or unaccepted call name gives -1. The control command passes a count of -1 for
  // "always".
  return sim.SetFault(call, count) ? 0 : -1;
}

int zsim_get_link(int dev, zsim_link_settings* out) {
  return OnSlot(dev, [&](TSimulator&, TSimDevice& device) {
    if (out != nullptr) *out = device.FLink;
    return 0;
  });
}

int zsim_get_status(int dev, zsim_device_status* out) {
  return OnSlot(dev, [&](TSimulator& sim, TSimDevice& device) {
    device.Advance(NowNs(), sim.Env());
    if (out != nullptr) {
      *out = device.FCounters;
      // The live values are written after the counters have been copied over the whole struct; in
      // the other order the copy would overwrite them.
      out->plugged = device.FPlugged ? 1 : 0;
      out->open = sim.HasOpenHandle(device) ? 1 : 0;
      out->output_on = device.FOutputOn ? 1 : 0;
      out->rx_queued = static_cast<uint32_t>(device.FRx.Size());
      out->lost_bytes = device.FLostBytes;
    }
    return 0;
  });
}

int zsim_misuse_count(void) {
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  return static_cast<int>(sim.FMisuse.size());
}

size_t zsim_misuse_report(char* buf, size_t n) {
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  return CopyOut(Joined(sim.FMisuse), buf, n);
}

// Needs no FMutex, because the clock has a mutex of its own.
int64_t zsim_now_us(void) {
  return NowNs() / 1000;
}

void zsim_set_time_source(uint32_t (*now_ms)(void), void (*sleep_ms)(uint32_t)) {
  // Done before FMutex is taken. Elsewhere NowNs takes the clock's mutex while FMutex is held, so
  // holding the clock's mutex while waiting for FMutex would risk a deadlock.
  SetTimeSource(now_ms, sleep_ms);
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  sim.Wake();  // a reader waiting on the old clock re-plans its wait
}

}  // extern "C"
