/*
 * Sends 40-byte lines through a main window on the chosen driver back end and turns clock readings
 * into throughput, loss and CPU per thread, with latency added for the paced run. Both runs take
 * the same path: set the simulated stream, start the rig, find the reader's thread, sample the
 * clocks, let lines flow, sample again, then stop. The second sample has to come before the stop,
 * because the reader's clock goes with its thread. A figure that could not be measured travels as
 * -1 from the sample to the result.
 */
#include "Backends.h"

#include <algorithm>
#include <vector>

#include "Scenarios.h"
#include "ZephyrionSim.h"

#ifdef ZEPHYRION_TTY_BACKEND
#include "DeviceBed.h"
#endif

namespace {

// Megabytes() in the header multiplies by the same 40, so the two have to change together.
constexpr int kLineLength = 40;  // bytes, CR LF included
constexpr int kWarmUpMs = 500;

std::int64_t BridgeCpuUs([[maybe_unused]] TBackend backend, [[maybe_unused]] int dev) {
#ifdef ZEPHYRION_TTY_BACKEND
  if (backend == TBackend::Tty) return devbed::BridgeCpuUs(dev);
#endif
  return -1;
}

// Per-thread CPU clocks read at one moment, while the session runs (the reader's
// thread ends with it).
struct TCpuSample {
  std::int64_t Gui = 0;
  std::int64_t Reader = -1;
  std::int64_t Bridge = -1;
  std::int64_t Process = 0;

  // A reader id that is not positive gives -1 instead of a clock. The process clock is read last,
  // so it is not behind the thread clocks later subtracted from it.
  static TCpuSample Take(TBackend backend, int dev, pid_t reader) {
    TCpuSample s;
    s.Bridge = BridgeCpuUs(backend, dev);
    s.Reader = reader > 0 ? ThreadCpuUs(reader) : -1;
    s.Gui = ThreadCpuUs();
    s.Process = ProcessCpuUs();
    return s;
  }
};

std::int64_t Spent(std::int64_t before, std::int64_t after) {
  return before >= 0 && after >= 0 ? after - before : -1;
}

// A share of -1 is subtracted as 0: process 1000, GUI 600, reader 300 and bridge -1 leave a Rest
// of 100. The time of an unmeasured thread therefore ends up in Rest.
TBackendCpu CpuBetween(const TCpuSample& a, const TCpuSample& b) {
  TBackendCpu cpu;
  cpu.Gui = b.Gui - a.Gui;
  cpu.Reader = Spent(a.Reader, b.Reader);
  cpu.Bridge = Spent(a.Bridge, b.Bridge);
  cpu.Rest = (b.Process - a.Process) - cpu.Gui - std::max<std::int64_t>(cpu.Reader, 0) -
             std::max<std::int64_t>(cpu.Bridge, 0);
  return cpu;
}

// Takes microseconds in ascending order and returns milliseconds at the nearest rank, or -1 when
// empty. With five values, p = 0.5 gives 0.5 * 4 + 0.5 = 2.5, so index 2; p = 0.99 gives 4.46, so
// index 4.
double Percentile(const std::vector<std::int64_t>& sorted, double p) {
  if (sorted.empty()) return -1;
  const auto i = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return static_cast<double>(sorted[std::min(i, sorted.size() - 1)]) / 1000.0;
}

// The reader's thread, named by Qt after its class when it starts.
pid_t ReaderThread() {
  return FindThread("TReadProcess");
}

}  // namespace

TBackendResult RunBackendBacklog(TBackend backend, std::uint32_t lines) {
  TBackendResult result;
  result.Backend = backend;
  TFormRig rig(true, backend);
  zsim_set_stream(0, kLineLength, 0);  // silent: only the backlog flows
  // Room for the whole backlog plus 1 MiB; widening before the multiplication keeps a large count
  // from wrapping in 32 bits.
  zsim_set_rx_capacity(static_cast<std::size_t>(lines) * kLineLength + (1u << 20));
  if (!rig.Start()) {
    result.Check = QStringLiteral("session did not start");
    return result;
  }
  const pid_t reader = ReaderThread();
  // Sampled ahead of the preload, so lines the reader takes while the backlog is still being made
  // are charged to it.
  TCpuSample before = TCpuSample::Take(backend, rig.Dev(), reader);
  const std::int64_t first = zsim_preload(rig.Dev(), lines);
  const std::int64_t t0 = zsim_now_us();
  // Making the backlog is the device's work, not the window's.
  before.Process += ThreadCpuUs() - before.Gui;
  // Has to follow the line above, which needs the old value: if Gui goes from 100 to 400, Process
  // grows by 300 too.
  before.Gui = ThreadCpuUs();
  // Generous: even a slow path gets through in this time.
  const int timeoutMs = 60000 + static_cast<int>(lines / 100) * 1000;
  const bool done = RunUntilSeq(rig.Probe(), first + lines - 1, timeoutMs);
  const std::int64_t t1 = zsim_now_us();
  const TCpuSample after = TCpuSample::Take(backend, rig.Dev(), reader);
  zsim_device_status status{};
  zsim_get_status(rig.Dev(), &status);
  result.LostBytes = status.lost_bytes;
  rig.Stop();
  result.Ran = done;
  result.Lines = lines;
  result.Seconds = static_cast<double>((done ? rig.Probe().StoppedAtUs : t1) - t0) / 1e6;
  result.LinesPerSecond = done ? lines / result.Seconds : 0;
  result.Cpu = CpuBetween(before, after);
  result.Check = VerifyCapture(rig.CapturePath(), first, lines);
  return result;
}

TBackendResult RunBackendAtLinkRate(TBackend backend, int seconds) {
  TBackendResult result;
  result.Backend = backend;
  TFormRig rig(true, backend);
  zsim_set_stream(kLinkBytesPerSecond / kLineLength, kLineLength, 1);
  if (!rig.Start()) {
    result.Check = QStringLiteral("session did not start");
    return result;
  }
  RunFor(kWarmUpMs);
  TDeliveryProbe& probe = rig.Probe();
  // Holds 1500 deliveries a second, so below that rate the vector does not grow while being
  // measured.
  probe.Deliveries.reserve(static_cast<std::size_t>(seconds) * 1500);
  const pid_t reader = ReaderThread();
  const std::int64_t count0 = probe.Count;
  const std::int64_t t0 = zsim_now_us();
  const TCpuSample before = TCpuSample::Take(backend, rig.Dev(), reader);
  probe.Record = true;
  RunFor(seconds * 1000);
  probe.Record = false;
  const TCpuSample after = TCpuSample::Take(backend, rig.Dev(), reader);
  const std::int64_t t1 = zsim_now_us();
  result.Lines = probe.Count - count0;
  std::vector<std::int64_t> latencies;
  latencies.reserve(probe.Deliveries.size());
  for (const auto& [seq, deliveredUs] : probe.Deliveries) {
    const std::int64_t arrivedUs = zsim_stream_arrival_us(rig.Dev(), seq);
    // A negative arrival time is taken as none known, and the line is left out of the latencies.
    if (arrivedUs >= 0) latencies.push_back(deliveredUs - arrivedUs);
  }
  zsim_device_status status{};
  zsim_get_status(rig.Dev(), &status);
  result.LostBytes = status.lost_bytes;
  // Every line from the first delivered to the last, once each; checked before the stop,
  // which may deliver a last line cut short.
  const std::int64_t first = std::max<std::int64_t>(probe.FirstSeq, 0);
  std::int64_t others = 0;
  result.Check = probe.LastSeq >= first
                     ? VerifyCapture(rig.CapturePath(), first,
                                     static_cast<std::uint32_t>(probe.LastSeq - first + 1), &others)
                     : QStringLiteral("no lines");
  // The stream is numbered from 0; the check starts with the first line after the push.
  if (probe.FirstSeq > 0) result.Check += QStringLiteral(" from line %1").arg(probe.FirstSeq);
  if (others > 0) result.Check += QStringLiteral(" (+%1 before the push)").arg(others);
  if (probe.OutOfOrder > 0)
    result.Check += QStringLiteral(", %1 out of order").arg(probe.OutOfOrder);
  rig.Stop();
  std::sort(latencies.begin(), latencies.end());
  result.MedianLatencyMs = Percentile(latencies, 0.5);
  result.P99LatencyMs = Percentile(latencies, 0.99);
  result.Ran = result.Lines > 0;
  result.Seconds = static_cast<double>(t1 - t0) / 1e6;
  result.LinesPerSecond = static_cast<double>(result.Lines) / result.Seconds;
  result.Cpu = CpuBetween(before, after);
  return result;
}
