// A long session in the log view: millions of the device's lines fed to a shown
// view through AddDeviceLine, as the session hands them over, then what the view
// costs with all of them in it: resident memory above the empty view, filter and
// find over the whole log, frames while lines stream in and while scrolling, and
// the way back to the first line. Figures only.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

// Frame times of one kind, in ms: each a synchronous repaint, or a paint the view
// made by itself while lines came.
struct TFrameTimes {
  QString Name;
  std::vector<double> Ms;
  int Moved = 0;  // frames whose top row moved (scrolling)
};

// Lines streamed into the view in real time at the top rate for a while.
struct TStreamPhase {
  QString Name;
  std::uint64_t RecordsBefore = 0;
  double Seconds = 0;
  std::int64_t Lines = 0;
  double GuiPercent = 0;  // GUI thread CPU, % of one core
  double WorstTimerLateMs = 0;
  double WorstBusyMs = 0;
  std::vector<double> PaintMs;  // the view's own paints
};

// One pattern over the whole log, as a filter and as a find count.
struct TLongSearch {
  QString Name;
  double FilterMs = -1;  // best of the repeats, from the call to the end of the scan
  double FindMs = -1;
  std::uint64_t Rows = 0;  // shown by the filter
  std::int64_t Found = -1;
};

struct TLongSessionResult {
  bool Ran = false;
  QString Note;  // why it did not run, or what went wrong
  std::uint64_t Lines = 0;
  std::uint64_t Records = 0;
  std::uint64_t SpoolBytes = 0;
  double FeedSeconds = 0;
  QString Check;          // the rows read back: "verified", or what was wrong
  double BaselineMb = 0;  // VmRSS of the empty view, shown and painted
  double AfterFeedMb = 0;
  double PeakSampledMb = 0;  // the largest VmRSS sampled during the run
  double AfterMb = 0;        // at the end, after the searches and the frames
  double HwmMb = 0;          // VmHWM: the process's peak, whatever ran before in it
  std::vector<TStreamPhase> Streams;
  std::vector<TLongSearch> Searches;
  std::vector<TFrameTimes> Frames;
  double FirstLineMs = -1;      // to the first line from the end, the spool in the page cache
  double FirstLineColdMs = -1;  // the same with the spool's pages dropped from the cache
  QString ColdNote;
};

// `lines` lines fed in, `streamSeconds` of each streaming phase, each search repeated.
TLongSessionResult RunLongSession(std::uint64_t lines, int streamSeconds, int repeats);
void PrintLongSession(const TLongSessionResult& result);
