// The measured runs of the streaming benchmark. Each sets up its own device,
// window and session and returns figures; nothing here judges them.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "reading/TextPattern.h"

// The link: 460800 baud 8N1 carries 46080 bytes a second.
inline constexpr double kLinkBytesPerSecond = 46080.0;

struct TThroughputResult {
  bool Ran = false;
  std::int64_t Lines = 0;
  double LinesPerSecond = 0;
  double GuiUsPerLine = 0;  // GUI thread CPU time per line
  double WorstTimerLateMs = 0;
  QString Check;  // "verified", or what was wrong
};

struct TResponsivenessResult {
  bool Ran = false;
  double Seconds = 0;
  double LinesPerSecond = 0;  // delivered while watched
  double WorstTimerLateMs = 0;
  double WorstBusyMs = 0;  // GUI thread CPU time within the worst interval
  std::int64_t Ticks = 0;
  std::uint64_t LostBytes = 0;  // dropped by a full receive queue
};

struct TLatencyResult {
  bool Ran = false;
  std::int64_t Lines = 0;
  double MedianMs = 0;
  double P99Ms = 0;
  double MaxMs = 0;
};

struct TMemoryResult {
  bool Ran = false;
  std::int64_t Lines = 0;
  double BeforeMb = 0;
  double AfterMb = 0;
  double PeakMb = 0;
  double LinesPerSecond = 0;
  QString Check;
};

struct TViewCostResult {
  bool Ran = false;
  std::int64_t Lines = 0;
  double CoalescedUsPerLine = 0;  // GUI thread CPU, lines gathered and painted per refresh
  std::int64_t NaiveLines = 0;
  double NaiveUsPerLine = 0;  // GUI thread CPU, one append and one repaint per line
};

// A backlog of 40-byte lines through a shown main window (capture on or off), with
// the log view's filter set to `filter` (none when empty).
TThroughputResult RunFormThroughput(bool capture, std::uint32_t lines,
                                    const TTextPattern& filter = {});
// The same backlog through a session whose steps do nothing.
TThroughputResult RunHandOverThroughput(std::uint32_t lines);
// 20-byte lines at the link's own rate, capture on, a 10 ms timer watching; the
// log view holds 50,000 lines from the start (its old capacity: it then dropped a
// line for every line it added). The view's filter is set to `filter` over them.
TResponsivenessResult RunResponsiveness(int seconds, const TTextPattern& filter = {});
// 40-byte lines at half the link's rate, capture on: arrival to delivery.
TLatencyResult RunLatency(int seconds);
// Resident memory before and after this many 40-byte lines, capture on.
TMemoryResult RunMemory(std::uint32_t lines);
// The log view alone, 50,000 lines in and following the end: CPU time per line when
// lines are gathered and painted every refresh, and when every line is written to
// the log and painted on its own.
TViewCostResult RunViewCost(std::uint32_t lines, std::uint32_t naiveLines);

// One timed step of the find and filter run: wall time from the call to the end of
// its scan and of the repaint it causes, over several repeats.
struct TFindFilterStep {
  QString Name;
  double MedianMs = 0;
  double WorstMs = 0;
  int Shown = 0;  // lines shown after the step
  int Found = 0;  // lines counted by the find after the step
};

struct TFindFilterResult {
  bool Ran = false;
  int Lines = 0;
  std::vector<TFindFilterStep> Steps;
};

// The log view alone, shown, holding 50,000 lines of 40 bytes (its old capacity): the
// filter set and cleared, the find pattern set with its count, the next match found.
TFindFilterResult RunFindFilter(int repeats);
