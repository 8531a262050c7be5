// A filter's or a find's match over a long stretch, cut into pieces of whole records that
// several threads go through at once and joined again in record order: the outcome is
// RunMatch's over the whole stretch, bit for bit, with the same cancel and progress.
#pragma once

#include <cstddef>

#include "reading/CaptureScans.h"

namespace reading {

// Threads a match uses when not told otherwise: one per core the process may run on,
// at most kMaxMatchWorkers. Each holds a read buffer, a matcher and a heap of its own,
// 3 to 6 MB on the 1 GB capture; four stay within the viewer's memory budget beside the
// window, eight would not.
inline constexpr int kMaxMatchWorkers = 4;
int DefaultMatchWorkers();

// RunMatch over [run.From, run.To) with at most `workers` threads besides the caller's,
// which only watches them (cancel, progress). With one worker, or a stretch too short
// to be worth cutting, it is RunMatch itself on the caller's thread.
bool RunMatchSplit(const TReadOnlyFile& file, const TTextMatcher& matcher, std::size_t bufferSize,
                   int workers, TScanControl& control, TMatchRun& run);

}  // namespace reading
