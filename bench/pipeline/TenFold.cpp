/*
 * Streams numbered lines at ten times the link's rate through a shown window, then silences the
 * device and waits for the rest to arrive. One range of sequence numbers, from the first line the
 * probe saw to the last the device made, is then looked up in the log view and in the capture
 * file. The rates cover the timed span alone, while the loss checks also take in the warm-up and
 * the drain. The run fills a result, and the printing turns it into a verdict.
 */
#include "TenFold.h"

#include <QStringList>
#include <cstdio>
#include <vector>

#include "PipelineRig.h"
#include "Scenarios.h"
#include "ZephyrionSim.h"

namespace {

constexpr int kLineLength = 40;  // bytes, CR LF included
constexpr int kWarmUpMs = 500;
constexpr int kDrainTimeoutMs = 60000;
// 10 * 46080 / 40 = 11520 lines a second.
constexpr double kTenFold = 10 * kLinkBytesPerSecond / kLineLength;

// The device's sequence number at the start of a shown line; -1 for any other line.
std::int64_t SequenceOf(const QString& line) {
  // The length test comes first because the indexing below relies on it. "00001234 [" passes and
  // yields 1234.
  if (line.size() < 10 || line[8] != QLatin1Char(' ') || line[9] != QLatin1Char('[')) return -1;
  std::int64_t seq = 0;
  for (int i = 0; i < 8; ++i) {
    const char16_t c = line[i].unicode();
    if (c < u'0' || c > u'9') return -1;
    seq = seq * 10 + (c - u'0');
  }
  return seq;
}

// Which of the lines [r.First, r.Last] the view holds, once each and in order.
void CheckView(TLogView& view, TTenFoldResult& r) {
  view.Flush();
  const QStringList lines = view.Lines();
  // One counter per line of the range, indexed by its distance from r.First, so the range must not
  // be empty.
  std::vector<std::uint8_t> seen(static_cast<std::size_t>(r.Lines()), 0);
  std::int64_t previous = -1;
  for (const QString& line : lines) {
    const std::int64_t seq = SequenceOf(line);
    // Also drops the -1 of unnumbered lines, as r.First is at least 0 here, and keeps the index
    // into seen within bounds.
    if (seq < r.First || seq > r.Last) continue;
    // A gap is not counted here but shows up as a missing line. For 5, 7, 6, 8 only the 6 counts;
    // a line repeated at once counts both here and as repeated.
    if (seq <= previous) ++r.ViewOutOfOrder;
    previous = seq;
    if (r.ViewFirst < 0 || seq < r.ViewFirst) r.ViewFirst = seq;
    if (seen[static_cast<std::size_t>(seq - r.First)]++ == 0)
      ++r.ViewHeld;
    else
      ++r.ViewRepeated;
  }
}

}  // namespace

TTenFoldResult RunTenFold(int seconds) {
  TTenFoldResult r;
  TFormRig rig(true);
  // Unthrottled: the device makes ten times what the link would carry.
  zsim_set_stream(kTenFold, kLineLength, 0);
  if (!rig.Start()) {
    r.Note = QStringLiteral("session did not start");
    return r;
  }
  RunFor(kWarmUpMs);
  TDeliveryProbe& probe = rig.Probe();
  const std::int64_t count0 = probe.Count;
  const std::int64_t made0 = zsim_stream_next_seq(rig.Dev());
  const std::int64_t t0 = zsim_now_us();
  const std::int64_t cpu0 = ThreadCpuUs();
  TTimerWatch watch;
  watch.Start();
  RunFor(seconds * 1000);
  // The clock and both counters are read before the device falls silent, so the drain does not
  // enter the rates.
  const std::int64_t t1 = zsim_now_us();
  const std::int64_t made1 = zsim_stream_next_seq(rig.Dev());
  const std::int64_t count1 = probe.Count;
  // Silent from here on: the lines made so far are all there are to deliver.
  zsim_set_output(rig.Dev(), 0);
  // Read after the output is off, since lines may have been made since made1. A next number of
  // 1000 makes 999 the last.
  const std::int64_t last = zsim_stream_next_seq(rig.Dev()) - 1;
  const bool drained = RunUntilSeq(probe, last, kDrainTimeoutMs);
  watch.Stop();
  const std::int64_t cpu1 = ThreadCpuUs();
  r.Seconds = static_cast<double>(t1 - t0) / 1e6;
  r.OfferedPerSecond = static_cast<double>(made1 - made0) / r.Seconds;
  r.DeliveredPerSecond = static_cast<double>(count1 - count0) / r.Seconds;
  r.WorstTimerLateMs = watch.WorstLateMs();
  r.WorstBusyMs = watch.WorstBusyMs();
  const std::int64_t handed = probe.Count - count0;  // the drain included
  r.GuiUsPerLine = handed > 0 ? static_cast<double>(cpu1 - cpu0) / static_cast<double>(handed) : 0;
  // From the first line after the push: the lines that came with the start's reply
  // go with it.
  r.First = probe.FirstSeq;
  r.Last = last;
  r.LastDelivered = probe.LastSeq;
  r.OutOfOrder = probe.OutOfOrder;
  // A timeout does not end the run: the figures are still gathered, but the note alone makes the
  // target missed.
  if (!drained) r.Note = QStringLiteral("the last line did not come");
  zsim_device_status status{};
  zsim_get_status(rig.Dev(), &status);
  r.LostBytes = status.lost_bytes;
  // With no line delivered r.First stays -1 and Lines() is 0, so there is no range to check.
  if (r.Lines() > 0) {
    std::int64_t others = 0;
    r.Capture =
        VerifyCapture(rig.CapturePath(), r.First, static_cast<std::uint32_t>(r.Lines()), &others);
    if (others > 0) r.Capture += QStringLiteral(" (+%1 before the push)").arg(others);
    CheckView(*rig.Form().reLog, r);
  }
  r.Ran = r.Lines() > 0;
  rig.Stop();
  return r;
}

void PrintTenFold(const TTenFoldResult& r) {
  std::printf(
      "(i) ten times the link's rate: 40-byte lines, %.0f lines/s unthrottled, capture on,\n"
      "  a shown main window; %.1f s, then silent until the last line is delivered\n",
      kTenFold, r.Seconds);
  if (!r.Ran) {
    std::printf("  did not run (%s)\n\n", qPrintable(r.Note));
    return;
  }
  std::printf("  made %.0f lines/s, delivered %.0f lines/s; GUI thread %.1f us/line\n",
              r.OfferedPerSecond, r.DeliveredPerSecond, r.GuiUsPerLine);
  std::printf("  10 ms timer worst %.1f ms late (GUI thread ran %.1f ms of that interval)\n",
              r.WorstTimerLateMs, r.WorstBusyMs);
  std::printf("  lines %lld to %lld (%lld): the device's queue lost %llu bytes%s\n",
              static_cast<long long>(r.First), static_cast<long long>(r.Last),
              static_cast<long long>(r.Lines()), static_cast<unsigned long long>(r.LostBytes),
              r.Note.isEmpty() ? "" : qPrintable(QStringLiteral("; ") + r.Note));
  std::printf("  delivered to the window up to line %lld, %lld out of order\n",
              static_cast<long long>(r.LastDelivered), static_cast<long long>(r.OutOfOrder));
  std::printf(
      "  log view holds %lld of them (%lld missing, %lld twice, %lld out of order), "
      "the first held %lld\n",
      static_cast<long long>(r.ViewHeld), static_cast<long long>(r.Lines() - r.ViewHeld),
      static_cast<long long>(r.ViewRepeated), static_cast<long long>(r.ViewOutOfOrder),
      static_cast<long long>(r.ViewFirst));
  std::printf("  capture file: %s\n", qPrintable(r.Capture));
  // The capture text is matched by its start because a count of earlier lines may follow
  // "verified".
  const bool none = r.LostBytes == 0 && r.LastDelivered == r.Last && r.OutOfOrder == 0 &&
                    r.ViewHeld == r.Lines() && r.ViewRepeated == 0 && r.ViewOutOfOrder == 0 &&
                    r.Capture.startsWith(QLatin1String("verified")) && r.Note.isEmpty();
  std::printf("  target no line lost, in the view or the capture file: %s\n\n",
              none ? "met" : "MISSED");
}
