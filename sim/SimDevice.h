// One simulated Zephyrion device behind its USB bridge: identity, link settings,
// the debug protocol and the serial link that fills the driver's receive queue.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "SimByteQueue.h"
#include "SimClock.h"
#include "ZephyrionSim.h"

namespace zsim {

// The device's own link: 460800 baud, 8N1, 10 bits a byte.
inline constexpr double kLinkBytesPerSecond = 46080.0;
inline constexpr std::size_t kArrivalsKept = std::size_t{1} << 21;
inline constexpr const char* kDefaultVersionReply = "ZWF-2.15 rc1\r\n";

struct TStreamConfig {
  double LinesPerSecond = 50;
  int LineLength = 0;
  bool Throttle = true;
};

// What the driver knows about a device's settings and use, shared by all devices.
struct TDeviceEnv {
  TStreamConfig Stream;
  std::int64_t ReplyDelayNs = 2 * kNsPerMs;
  std::size_t RxCapacity = std::size_t{1} << 20;
  const std::set<std::string>* Refused = nullptr;
};

struct TScriptedReply {
  std::string Prefix;
  std::optional<std::string> Reply;  // none: the device stays silent
};

class TSimDevice {
 public:
  TSimDevice(std::string description, std::string serial);

  // Power-on state of bridge and module: default settings, output off, queue empty.
  void PowerOn();
  // The bridge's power-on link settings alone; the module keeps running.
  void PowerOnLink();

  // Brings the link up to time now: replies and lines that are due go onto the
  // wire, and what has crossed it by now lands in the receive queue.
  void Advance(std::int64_t now, const TDeviceEnv& env);
  // The next moment at which the receive queue may grow; kNever when idle.
  std::int64_t NextArrival(const TDeviceEnv& env) const;

  // One FT_Write: the whole write is one command.
  void Command(std::int64_t now, const std::string& command, const TDeviceEnv& env);
  void Inject(std::int64_t now, std::string bytes, const TDeviceEnv& env);
  // Lines straight into the receive queue; -1 when the device is not open.
  std::int64_t Preload(std::int64_t now, std::uint32_t count, const TDeviceEnv& env);
  void SetOutput(std::int64_t now, bool on, const TDeviceEnv& env);
  std::int64_t ArrivalNs(std::uint32_t seq) const;

  // The host side opened or closed the device: the queue starts empty on open, and
  // what the device sends while nobody has it open is lost on the wire.
  void SetHostOpen(bool open);

  std::string FDescription;
  std::string FSerial;
  bool FPlugged = true;
  bool FRemoved = false;
  std::uint32_t FGeneration = 1;  // a new one on every unplug: stale handles fail
  bool FHostOpen = false;
  zsim_link_settings FLink{};
  zsim_device_status FCounters{};
  std::string FVersionReply = kDefaultVersionReply;
  std::vector<std::string> FCommands;
  std::deque<TScriptedReply> FScripts;
  bool FOutputOn = false;
  std::uint32_t FCategories = 0;  // bit = message-source slot
  TByteQueue FRx;
  std::uint64_t FLostBytes = 0;
  std::uint32_t FNextSeq = 0;

 private:
  struct TChunk {
    std::string Bytes;
    std::size_t Offset = 0;
    std::int64_t Start = 0;
    std::int64_t End = 0;
    double ByteNs = 0;
    std::int64_t Seq = -1;
    bool Lossy = false;  // some byte did not reach the receive queue
  };
  struct TPending {
    std::int64_t Due;
    std::string Bytes;
    bool Throttled;
  };

  void Schedule(std::int64_t due, std::string bytes, bool throttled);
  void Commit(std::string bytes, std::int64_t ready, double byteNs, std::int64_t seq);
  void Deliver(std::int64_t now);
  void DeliverBytes(TChunk& chunk, std::size_t upTo);
  std::string NextLine(int lineLength, bool anyCategory);
  std::int64_t LineReady(const TDeviceEnv& env) const;
  std::optional<std::string> Reply(std::int64_t now, const std::string& command,
                                   const TDeviceEnv& env);

  std::deque<TChunk> FWire;       // committed to the link, in order
  std::deque<TPending> FPending;  // due at a later time, in order of time
  std::int64_t FLinkFree = 0;     // when the link has sent all that is committed
  std::int64_t FNextLineAt = 0;
  std::size_t FRxCapacity = std::size_t{1} << 20;
  std::size_t FSourceCursor = 0;
  std::deque<std::int64_t> FArrivals;
  std::uint32_t FArrivalBase = 0;
};

}  // namespace zsim
