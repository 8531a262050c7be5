#include "Scenarios.h"

#include <QCoreApplication>
#include <QFile>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "PipelineRig.h"
#include "ZephyrionSim.h"
#include "ui/LogView.h"

namespace {

constexpr int kLineLength = 40;  // bytes, CR LF included
constexpr int kShortLineLength = 20;
constexpr std::uint32_t kMemoryBatch = 50000;
constexpr int kWarmUpMs = 500;
// The view once held the last 50,000 lines and dropped one for every one added past
// them; it keeps every line now. The runs that began with a full view begin with this
// many lines in it, a session that has run a while.
constexpr int kEarlierLines = 50000;
constexpr int kScanTimeoutMs = 60000;

// Generous: even a view that paints every line gets through in this time.
int BacklogTimeoutMs(std::uint32_t lines) {
  // 50,000 lines get 20 s plus 100 times 1 s, so 120 s; fewer than 500 lines get the 20 s alone.
  return 20000 + static_cast<int>(lines / 500) * 1000;
}

QString VerifyOrder(const TDeliveryProbe& probe, std::int64_t first, std::uint32_t count) {
  // The probe counts from its creation, so this holds only if no device line came before the
  // backlog. That is why the throughput scenarios keep the stream silent.
  if (probe.Count == count && probe.OutOfOrder == 0 && probe.LastSeq == first + count - 1)
    return QStringLiteral("in order");
  return QStringLiteral("%1 of %2 lines, %3 out of order")
      .arg(probe.Count)
      .arg(count)
      .arg(probe.OutOfOrder);
}

// Preloads the backlog and runs until its last line is delivered.
template <typename Rig>
void DrainBacklog(Rig& rig, std::uint32_t lines, TThroughputResult& result) {
  const std::int64_t first = zsim_preload(rig.Dev(), lines);
  // The clocks start after the preload, which keeps the making of the lines out of the figures.
  // Lines are delivered only once RunUntilSeq runs the event loop.
  const std::int64_t t0 = zsim_now_us();
  const std::int64_t cpu0 = ThreadCpuUs();
  TTimerWatch watch;
  watch.Start();
  const bool done = RunUntilSeq(rig.Probe(), first + lines - 1, BacklogTimeoutMs(lines));
  watch.Stop();
  const std::int64_t cpu1 = ThreadCpuUs();
  result.Ran = done;
  result.Lines = lines;
  if (done) {
    // Measured up to the delivery of the last line, as noted by the probe: 100,000 lines in 2 s
    // give 50,000. Neither rate is set after a timeout, because there is no such moment then.
    result.LinesPerSecond = lines / (static_cast<double>(rig.Probe().StoppedAtUs - t0) / 1e6);
    result.GuiUsPerLine = static_cast<double>(cpu1 - cpu0) / lines;
  }
  result.WorstTimerLateMs = watch.WorstLateMs();
  result.Check = VerifyOrder(rig.Probe(), first, lines);
}

double Percentile(const std::vector<std::int64_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  // Takes the nearest rank: for 5 values and p = 0.99, 0.99 * 4 + 0.5 is 4.46, so index 4, the
  // largest. The input must be sorted and in microseconds; the result is in milliseconds.
  const auto i = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return static_cast<double>(sorted[std::min(i, sorted.size() - 1)]) / 1000.0;
}

}  // namespace

TThroughputResult RunFormThroughput(bool capture, std::uint32_t lines, const TTextPattern& filter) {
  TThroughputResult result;
  TFormRig rig(capture);
  zsim_set_stream(0, kLineLength, 0);  // silent: only the backlog flows
  // Room for the whole backlog at once plus 1 MiB to spare: 100,000 lines need 4,000,000 +
  // 1,048,576 bytes.
  zsim_set_rx_capacity(static_cast<std::size_t>(lines) * kLineLength + (1u << 20));
  if (!rig.Start()) {
    result.Check = QStringLiteral("session did not start");
    return result;
  }
  if (!rig.Form().reLog->SetFilter(filter)) {
    result.Check = QStringLiteral("filter refused");
    return result;
  }
  // Asked before the preload, so it is the number of the backlog's first line, from which the
  // capture is checked.
  const std::int64_t first = zsim_stream_next_seq(rig.Dev());
  DrainBacklog(rig, lines, result);
  rig.Stop();
  // Only after Stop, when the reader has ended and the file is complete. With capture on, this
  // verdict replaces the order check of DrainBacklog.
  if (capture) result.Check = VerifyCapture(rig.CapturePath(), first, lines);
  return result;
}

// The same backlog as RunFormThroughput without window, view or file; the difference between the
// two is what those cost.
TThroughputResult RunHandOverThroughput(std::uint32_t lines) {
  TThroughputResult result;
  TBareRig rig;
  zsim_set_stream(0, kLineLength, 0);
  zsim_set_rx_capacity(static_cast<std::size_t>(lines) * kLineLength + (1u << 20));
  if (!rig.Start()) {
    result.Check = QStringLiteral("session did not start");
    return result;
  }
  DrainBacklog(rig, lines, result);
  rig.Stop();
  return result;
}

TResponsivenessResult RunResponsiveness(int seconds, const TTextPattern& filter) {
  TResponsivenessResult result;
  TFormRig rig(true);
  // Asking for more than the link carries: the link sets the pace.
  zsim_set_stream(1e6, kShortLineLength, 1);
  if (!rig.Start()) return result;
  // A session that has run for a while.
  TLogView& view = *rig.Form().reLog;
  for (int i = 0; i < kEarlierLines; ++i) view.AddLine(QStringLiteral("earlier line"));
  view.Flush();
  // The filter's first scan over what is there is over before the watch begins.
  if (!view.SetFilter(filter) || !WaitForScans(view, kScanTimeoutMs)) return result;
  RunFor(kWarmUpMs);
  TTimerWatch watch;
  const std::int64_t count0 = rig.Probe().Count;
  const std::int64_t t0 = zsim_now_us();
  watch.Start();
  RunFor(seconds * 1000);
  watch.Stop();
  const std::int64_t t1 = zsim_now_us();
  result.Ran = true;
  result.Seconds = static_cast<double>(t1 - t0) / 1e6;
  result.LinesPerSecond = static_cast<double>(rig.Probe().Count - count0) / result.Seconds;
  result.WorstTimerLateMs = watch.WorstLateMs();
  result.WorstBusyMs = watch.WorstBusyMs();
  result.Ticks = watch.Ticks();
  zsim_device_status status{};
  zsim_get_status(rig.Dev(), &status);
  result.LostBytes = status.lost_bytes;
  rig.Stop();
  return result;
}

TLatencyResult RunLatency(int seconds) {
  TLatencyResult result;
  TFormRig rig(true);
  // Half of what the link carries, so that no queue should build up and the figures show the
  // path's own delay rather than waiting behind other lines.
  zsim_set_stream(kLinkBytesPerSecond / kLineLength / 2, kLineLength, 1);
  if (!rig.Start()) return result;
  RunFor(kWarmUpMs);
  TDeliveryProbe& probe = rig.Probe();
  // Reserved ahead for 2,000 lines a second, so that up to this rate the recording does not
  // reallocate while it measures.
  probe.Deliveries.reserve(static_cast<std::size_t>(seconds) * 2000);
  probe.Record = true;
  RunFor(seconds * 1000);
  probe.Record = false;
  std::vector<std::int64_t> latencies;
  latencies.reserve(probe.Deliveries.size());
  for (const auto& [seq, deliveredUs] : probe.Deliveries) {
    const std::int64_t arrivedUs = zsim_stream_arrival_us(rig.Dev(), seq);
    // A negative arrival time means there is none to compare with, and the line is left out. Both
    // times are on the simulator's clock, so they can be subtracted.
    if (arrivedUs >= 0) latencies.push_back(deliveredUs - arrivedUs);
  }
  rig.Stop();
  std::sort(latencies.begin(), latencies.end());
  result.Ran = !latencies.empty();
  result.Lines = static_cast<std::int64_t>(latencies.size());
  result.MedianMs = Percentile(latencies, 0.5);
  result.P99Ms = Percentile(latencies, 0.99);
  result.MaxMs = Percentile(latencies, 1.0);
  return result;
}

TMemoryResult RunMemory(std::uint32_t lines) {
  TMemoryResult result;
  TFormRig rig(true);
  zsim_set_stream(0, kLineLength, 0);
  zsim_set_rx_capacity(static_cast<std::size_t>(kMemoryBatch) * kLineLength + (1u << 20));
  if (!rig.Start()) {
    result.Check = QStringLiteral("session did not start");
    return result;
  }
  RunFor(kWarmUpMs);
  const std::int64_t first = zsim_stream_next_seq(rig.Dev());
  // The baseline is taken after the warm-up, so the memory of the window and the session start is
  // not counted as growth.
  result.BeforeMb = ResidentMb();
  result.PeakMb = result.BeforeMb;
  const std::int64_t t0 = zsim_now_us();
  std::uint32_t sent = 0;
  bool done = true;
  // In batches, so that the receive queue stays small and the process's own
  // growth is what shows.
  while (done && sent < lines) {
    // 120,000 lines go as 50,000, 50,000 and 20,000. Each batch must be delivered before the next
    // is loaded, and a timeout ends the loop.
    const std::uint32_t batch = std::min(kMemoryBatch, lines - sent);
    const std::int64_t from = zsim_preload(rig.Dev(), batch);
    done = RunUntilSeq(rig.Probe(), from + batch - 1, BacklogTimeoutMs(batch));
    sent += batch;
    result.PeakMb = std::max(result.PeakMb, ResidentMb());
  }
  const std::int64_t t1 = zsim_now_us();
  rig.Form().reLog->Flush();
  // Lets pending events and repaints run before the final reading.
  RunFor(200);
  result.AfterMb = ResidentMb();
  result.PeakMb = std::max(result.PeakMb, result.AfterMb);
  result.Ran = done;
  result.Lines = sent;
  result.LinesPerSecond = sent / (static_cast<double>(t1 - t0) / 1e6);
  rig.Stop();
  result.Check = VerifyCapture(rig.CapturePath(), first, lines);
  return result;
}

TViewCostResult RunViewCost(std::uint32_t lines, std::uint32_t naiveLines) {
  TViewCostResult result;
  // Lines like the device's, as the session hands them over, made before the clock starts.
  std::vector<std::string> sample;
  for (int i = 0; i < 4096; ++i)
    sample.push_back(QStringLiteral("%1 [DATA_SEND] data_send: queued 1")
                         .arg(i, 8, 10, QLatin1Char('0'))
                         .toStdString());
  const auto add = [&](TLogView& view, std::uint32_t i) {
    const std::string& line = sample[i % sample.size()];
    view.AddDeviceLine(line.data(), line.size());
  };
  // A refresh of the main window's log size that gathers 400 lines, as a fast stream's does.
  constexpr int kPerRefresh = 400;
  TLogView view;
  if (!ShowLogView(view)) return result;
  // A session that has run a while, following its end.
  for (int i = 0; i < kEarlierLines; ++i) add(view, static_cast<std::uint32_t>(i));
  view.Flush();
  QCoreApplication::processEvents();

  std::int64_t cpu0 = ThreadCpuUs();
  for (std::uint32_t i = 0; i < lines; ++i) {
    add(view, i);
    if ((i + 1) % kPerRefresh == 0) {
      view.Flush();
      QCoreApplication::processEvents();  // the paint
    }
  }
  view.Flush();
  QCoreApplication::processEvents();
  result.Lines = lines;
  result.CoalescedUsPerLine = static_cast<double>(ThreadCpuUs() - cpu0) / lines;

  // What the view's gathering spares: every line written to the log and painted on its own.
  cpu0 = ThreadCpuUs();
  for (std::uint32_t i = 0; i < naiveLines; ++i) {
    add(view, i);
    view.Flush();
    view.viewport()->repaint();
  }
  result.NaiveLines = naiveLines;
  result.NaiveUsPerLine = static_cast<double>(ThreadCpuUs() - cpu0) / naiveLines;
  result.Ran = true;
  return result;
}
