/*
 * Models a device and its link in the time the callers pass as now; nothing here runs by itself.
 * Replies and injected bytes wait in FPending, while debug lines are made when they fall due.
 * Commit places both on the wire as chunks with a start and an end, and Deliver moves the bytes
 * that have arrived by now into FRx. Advance repeats this in time order. Command, Preload and
 * SetOutput call it before they change the state, so that earlier output follows the earlier
 * settings.
 */
#include "SimDevice.h"

#include <algorithm>
#include <cmath>

#include "SimStream.h"
#include "SimCategories.h"

namespace zsim {
namespace {

constexpr double kLinkByteNs = 1e9 / kLinkBytesPerSecond;

std::uint32_t DefaultCategories() {
  std::uint32_t bits = 0;
  for (const auto& source : kCategories)
    if (source.DefaultOn) bits |= 1u << source.Bit;
  return bits;
}

const TCategory* SourceByFlag(const std::string& flag) {
  for (const auto& source : kCategories)
    if (flag == source.Flag) return &source;
  return nullptr;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

TSimDevice::TSimDevice(std::string description, std::string serial)
    : FDescription(std::move(description)), FSerial(std::move(serial)) {
  PowerOn();
}

void TSimDevice::PowerOnLink() {
  // The bridge's own defaults: a read waits for its whole count until told otherwise.
  FLink = zsim_link_settings{};
  FLink.baud_rate = 9600;
  FLink.word_length = 8;
  FLink.xon = 0x11;
  FLink.xoff = 0x13;
  FLink.latency_ms = 16;
}

// The line counter, arrival record, command log and scripts are left alone, so sequence numbers go
// on across a power cycle.
void TSimDevice::PowerOn() {
  PowerOnLink();
  FOutputOn = false;
  FCategories = DefaultCategories();
  FRx.Clear();
  FWire.clear();
  FPending.clear();
  FLinkFree = 0;
  FNextLineAt = 0;
}

// Opening and closing both empty the buffer, so one session does not read what an earlier one left
// behind.
void TSimDevice::SetHostOpen(bool open) {
  FHostOpen = open;
  FRx.Clear();
}

void TSimDevice::Schedule(std::int64_t due, std::string bytes, bool throttled) {
  TPending item{due, std::move(bytes), throttled};
  // upper_bound puts an item behind those with the same due time, so replies due at one instant
  // leave in the order they were scheduled.
  auto at = std::upper_bound(FPending.begin(), FPending.end(), due,
                             [](std::int64_t t, const TPending& p) { return t < p.Due; });
  FPending.insert(at, std::move(item));
}

// Bytes wait until the link is free: 10 bytes ready at 100 with 20 ns each, on a link busy until
// 250, run from 250 to 450. A negative seq marks bytes that are not a numbered line.
void TSimDevice::Commit(std::string bytes, std::int64_t ready, double byteNs, std::int64_t seq) {
  TChunk chunk;
  chunk.Start = std::max(ready, FLinkFree);
  chunk.End = chunk.Start + std::llround(static_cast<double>(bytes.size()) * byteNs);
  chunk.ByteNs = byteNs;
  chunk.Seq = seq;
  chunk.Bytes = std::move(bytes);
  FLinkFree = chunk.End;
  if (seq >= 0) {
    // One entry per numbered line, -1 until the line has arrived. An entry's index is its seq
    // minus FArrivalBase, so dropping the oldest must raise the base.
    FArrivals.push_back(-1);
    while (FArrivals.size() > kArrivalsKept) {
      FArrivals.pop_front();
      ++FArrivalBase;
    }
  }
  FWire.push_back(std::move(chunk));
}

// upTo is a position in the chunk, not a count. Bytes that find no room are passed over like
// delivered ones and not tried again. FLostBytes counts them only while the host is open.
void TSimDevice::DeliverBytes(TChunk& chunk, std::size_t upTo) {
  if (upTo <= chunk.Offset) return;
  const std::size_t n = upTo - chunk.Offset;
  if (FHostOpen) {
    const std::size_t taken = FRx.Push(chunk.Bytes.data() + chunk.Offset, n, FRxCapacity);
    if (taken < n) {
      FLostBytes += n - taken;
      chunk.Lossy = true;
    }
  } else {
    chunk.Lossy = true;
  }
  chunk.Offset = upTo;
}

void TSimDevice::Deliver(std::int64_t now) {
  while (!FWire.empty()) {
    TChunk& chunk = FWire.front();
    if (chunk.Start > now) return;
    std::size_t upTo = chunk.Bytes.size();
    // Only whole bytes count: at 1000 ns a byte, 2500 ns after the start, two have arrived.
    if (chunk.End > now && chunk.ByteNs > 0)
      upTo = std::min(
          upTo, static_cast<std::size_t>(static_cast<double>(now - chunk.Start) / chunk.ByteNs));
    DeliverBytes(chunk, upTo);
    if (chunk.Offset < chunk.Bytes.size()) return;
    // A line that lost a byte keeps its -1, so an arrival time means that the whole line got
    // through.
    if (chunk.Seq >= 0 && !chunk.Lossy) {
      // Unsigned on purpose: a seq older than the base wraps to a huge index and fails the test
      // below.
      const auto index = static_cast<std::uint32_t>(chunk.Seq) - FArrivalBase;
      if (index < FArrivals.size()) FArrivals[index] = chunk.End;
    }
    FWire.pop_front();
  }
}

std::int64_t TSimDevice::LineReady(const TDeviceEnv& env) const {
  if (!FOutputOn || FCategories == 0 || env.Stream.LinesPerSecond <= 0) return kNever;
  // The firmware blocks on a busy transmitter, so it never runs ahead of the link.
  return std::max(FNextLineAt, FLinkFree);
}

// Takes the enabled categories in turn, starting after the one used last. Without anyCategory at
// least one must be enabled; LineReady sees to that for Advance, and Preload passes true when none
// is.
std::string TSimDevice::NextLine(int lineLength, bool anyCategory) {
  const std::size_t count = kCategories.size();
  std::size_t index = FSourceCursor % count;
  if (!anyCategory) {
    for (std::size_t i = 0; i < count; ++i) {
      index = (FSourceCursor + i) % count;
      if (FCategories & (1u << kCategories[index].Bit)) break;
    }
  }
  FSourceCursor = index + 1;
  return MakeDebugLine(FNextSeq++, static_cast<int>(index), lineLength);
}

void TSimDevice::Advance(std::int64_t now, const TDeviceEnv& env) {
  FRxCapacity = env.RxCapacity;
  const double lineByteNs = env.Stream.Throttle ? kLinkByteNs : 0.0;
  for (;;) {
    const std::int64_t replyDue = FPending.empty() ? kNever : FPending.front().Due;
    const std::int64_t lineReady = LineReady(env);
    // The earlier event goes first, since each Commit moves FLinkFree and with it the time of the
    // next line. On a tie the reply wins.
    if (std::min(replyDue, lineReady) > now) break;
    if (replyDue <= lineReady) {
      TPending item = std::move(FPending.front());
      FPending.pop_front();
      Commit(std::move(item.Bytes), item.Due, item.Throttled ? lineByteNs : 0.0, -1);
    } else {
      // Taken before NextLine, which raises the counter.
      const std::int64_t seq = FNextSeq;
      Commit(NextLine(env.Stream.LineLength, false), lineReady, lineByteNs, seq);
      const double period = 1e9 / env.Stream.LinesPerSecond;
      // The period runs from the time the line was ready, not from now, so a late call makes up
      // the lines in between. At 1000 lines a second they are 1000000 ns apart. The minimum of 1
      // ns keeps time moving at extreme rates, so the loop ends.
      FNextLineAt = lineReady + std::max<std::int64_t>(1, std::llround(period));
    }
    // Delivering as we go keeps a long catch-up from piling up lines in memory.
    Deliver(now);
  }
  Deliver(now);
}

// For a chunk on the wire this is the end of its next byte. For a waiting reply or line it is only
// when that may start, so a caller can wake before a byte is there and must ask again.
std::int64_t TSimDevice::NextArrival(const TDeviceEnv& env) const {
  std::int64_t next = kNever;
  if (!FWire.empty()) {
    const TChunk& chunk = FWire.front();
    next = chunk.Start + std::llround(static_cast<double>(chunk.Offset + 1) * chunk.ByteNs);
  }
  if (!FPending.empty()) next = std::min(next, FPending.front().Due);
  return std::min(next, LineReady(env));
}

std::optional<std::string> TSimDevice::Reply(std::int64_t now, const std::string& command,
                                             const TDeviceEnv& env) {
  if (command == "FL_READ_VERSION$") return FVersionReply;
  if (command == "DEV_START_DEBUG") {
    // The first line is due together with the reply, and Advance sends the reply first on a tie. A
    // start while output is already on leaves the line timing as it is.
    if (!FOutputOn) FNextLineAt = now + env.ReplyDelayNs;
    FOutputOn = true;
    return "STARTED\r\n";
  }
  if (command == "DEV_STOP_DEBUG") {
    FOutputOn = false;
    return "STOPPED\r\n";
  }
  static const std::string kChange = "CHANGE_DEBUG:";
  if (StartsWith(command, kChange)) {
    const std::size_t eq = command.find('=', kChange.size());
    if (eq == std::string::npos) return "SET_ERR\r\n";
    const std::string flag = command.substr(kChange.size(), eq - kChange.size());
    const std::string value = command.substr(eq + 1);
    const TCategory* source = SourceByFlag(flag);
    if (source == nullptr || (value != "ON" && value != "OFF") ||
        (env.Refused != nullptr && env.Refused->count(flag) != 0))
      return "SET_ERR\r\n";
    if (value == "ON")
      FCategories |= 1u << source->Bit;
    else
      FCategories &= ~(1u << source->Bit);
    return "SET_OK\r\n";
  }
  return std::nullopt;  // the firmware ignores what it does not know
}

void TSimDevice::Command(std::int64_t now, const std::string& command, const TDeviceEnv& env) {
  Advance(now, env);
  FCommands.push_back(command);
  std::optional<std::string> reply = Reply(now, command, env);
  // The first script whose prefix matches replaces the reply and is used up. The command's own
  // effect on the state has already happened in Reply and stays.
  for (auto it = FScripts.begin(); it != FScripts.end(); ++it) {
    if (StartsWith(command, it->Prefix)) {
      reply = it->Reply;
      FScripts.erase(it);
      break;
    }
  }
  if (reply) Schedule(now + env.ReplyDelayNs, std::move(*reply), true);
}

void TSimDevice::Inject(std::int64_t now, std::string bytes, const TDeviceEnv& env) {
  // Injected bytes skip the link's pace but still wait for a line in flight.
  Schedule(now, std::move(bytes), false);
  Advance(now, env);
}

std::int64_t TSimDevice::Preload(std::int64_t now, std::uint32_t count, const TDeviceEnv& env) {
  if (!FHostOpen) return -1;
  Advance(now, env);
  // Everything on the wire is made to arrive now, so that the preloaded lines follow it at once.
  // Start must be lowered too, because Deliver stops at a chunk that starts later.
  for (TChunk& chunk : FWire) {
    chunk.Start = std::min(chunk.Start, now);
    chunk.End = now;
    chunk.ByteNs = 0;
  }
  Deliver(now);
  FLinkFree = now;
  const std::int64_t first = FNextSeq;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::int64_t seq = FNextSeq;
    // At zero time per byte each line arrives at once, and delivering it inside the loop keeps the
    // wire short. Lines beyond the buffer's room are lost but still use up their numbers.
    Commit(NextLine(env.Stream.LineLength, FCategories == 0), now, 0.0, seq);
    Deliver(now);
  }
  return first;
}

void TSimDevice::SetOutput(std::int64_t now, bool on, const TDeviceEnv& env) {
  Advance(now, env);
  // Only a change from off to on restarts the timing; a repeated call must not bring the next line
  // forward.
  if (on && !FOutputOn) FNextLineAt = now;
  FOutputOn = on;
}

std::int64_t TSimDevice::ArrivalNs(std::uint32_t seq) const {
  // Numbers already dropped wrap to a large index, and numbers not yet used lie past the end, so
  // both give -1.
  const std::uint32_t index = seq - FArrivalBase;
  if (index >= FArrivals.size()) return -1;
  return FArrivals[index];
}

}  // namespace zsim
