// The viewer benchmark's parts: the shell tools it is held against, the reading
// side on its own, and the window (run in a process of its own, so that its peak
// resident size is the window's alone).
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "reading/Highlights.h"
#include "reading/TextPattern.h"

inline constexpr double kMb = 1048576.0;  // MB here is 2^20 bytes, in sizes and in MB/s
inline constexpr int kRounds = 3;         // each speed figure is the best of this many
inline constexpr int kScanTimeoutMs = 300000;
inline constexpr int kProbeFrames = 50;  // page steps, and jumps, in each round of frames

// One timed run: wall time and what it counted; Ms < 0 when it did not finish.
struct TTimedCount {
  double Ms = -1;
  long long Count = -1;
  QString Note;  // why it did not finish, or what else is worth saying
};

// The fastest finished run of several; the first run's note when none finished.
TTimedCount Best(const std::vector<TTimedCount>& runs);

// Runs the event loop until `done` holds (checked every millisecond and at every
// event) or the time is up; false then.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs);

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when absent.
long long ProcStatusKb(const char* field);

double Median(std::vector<double> values);

// A shell tool that prints a count (wc -l, grep -c), timed from its start to its
// end; the count is the first number it printed (none, with exit status 1: no match, as
// rg -c says it). `cLocale`: run with LC_ALL=C.
TTimedCount RunCountingTool(const QString& program, const QStringList& arguments,
                            bool cLocale = false);

// One search of the comparison: the same text for grep and for the reader.
struct TSearchCase {
  const char* Name;
  QStringList GrepArguments;  // before the file name
  TTextPattern Pattern;
};
std::vector<TSearchCase> SearchCases();

// What the window probe filters on (match case), then finds among the rows shown
// (any case), before its frames with a filter and with find marks.
inline constexpr const char* kWindowFilter = "tcp_receive";
inline constexpr const char* kWindowFind = "CWND";

// Ten colour rules of every kind (text and expressions, any case and match case, whole
// rows and matches alone) over the generated lines, for frames painted with rules.
THighlightRules TenRules();

// The reading side alone: Open until Indexed() (with the record count), then on
// the indexed file each search as a filter (the rows shown) and as a find count.
struct TSearchTimes {
  TTimedCount Filter;
  TTimedCount Find;
};
struct TDocumentTimes {
  TTimedCount Index;
  std::vector<TSearchTimes> Searches;  // in the order of the cases
};
TDocumentTimes TimeDocument(const QString& path, const std::vector<TSearchCase>& cases);

class TCaptureDocument;
// Open until Indexed(), timed; null (with the note) when it failed.
std::unique_ptr<TCaptureDocument> OpenIndexed(const QString& path, TTimedCount* run);
// One filter from none to its filterDone, counting the rows shown; the filter is
// cleared again afterwards.
TTimedCount TimeFilter(TCaptureDocument& document, const TTextPattern& pattern);

// The pattern table: each pattern as a filter on one core and on two, beside rg -c and
// LC_ALL=C grep -a -c (their patterns written so that they count what the reader
// counts), medians of five taking turns. `cpus`: the two processors to pin to, or
// empty for the two idlest.
void PrintPatternTable(const QString& path, double mb, std::vector<int> cpus);

// In the window's own process: prints "key value" lines for the parent.
//   first screen only, or (full) then indexing, filter, find, the paint probe and
//   the peak resident size as well.
int RunWindowProbe(const QString& path, bool full);

// The parent's side: runs this program again as a window probe and reads its
// figures; empty with "error" set when it failed.
std::map<QString, QString> RunWindowProbeProcess(const QString& self, const QString& path,
                                                 bool full);
