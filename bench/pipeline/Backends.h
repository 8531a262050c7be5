// The same stream through the two drivers the program can find beside itself: the
// simulated driver, and the tty driver with the simulated device behind a bridge
// thread and a pseudo-terminal. Figures only.
#pragma once

#include <QString>
#include <cstdint>

#include "PipelineRig.h"

// CPU time spent while the lines were delivered, in microseconds (-1: not measured).
struct TBackendCpu {
  std::int64_t Gui = -1;
  std::int64_t Reader = -1;
  std::int64_t Bridge = -1;  // the bridge thread: the kernel's and the device's side
  std::int64_t Rest = -1;    // every other thread of the process
};

struct TBackendResult {
  bool Ran = false;
  TBackend Backend = TBackend::Sim;
  std::int64_t Lines = 0;  // delivered while measured
  double Seconds = 0;
  double LinesPerSecond = 0;
  TBackendCpu Cpu;
  std::uint64_t LostBytes = 0;  // dropped by the device's full queue
  double MedianLatencyMs = -1;  // link-rate run: queue to AddLogLine
  double P99LatencyMs = -1;
  QString Check;  // the capture file: "verified", or what was wrong

  // Delivered megabytes (10^6 bytes) of 40-byte lines.
  double Megabytes() const { return static_cast<double>(Lines) * 40 / 1e6; }
};

// A backlog of 40-byte lines through a shown main window with capture on, as the
// throughput run's capture-on kind.
TBackendResult RunBackendBacklog(TBackend backend, std::uint32_t lines);
// 40-byte lines at the link's own rate, capture on, for this long.
TBackendResult RunBackendAtLinkRate(TBackend backend, int seconds);
