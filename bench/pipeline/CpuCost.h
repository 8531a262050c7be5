// What the tool costs in CPU at the link's own rate: a shown main window on a real
// X server, 40-byte lines paced by the link, capture on. Per case, the CPU time of
// the whole program, of each of its threads, of the simulated device inside the
// driver's calls, and of the X server, over one window of time. Figures only.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "ProcCpu.h"

enum class TCpuCase {
  Following,     // the view follows the end, no filter
  ScrolledBack,  // the view paused on earlier lines
  Filtered,      // following, the view's filter on
  Minimised,     // the window minimised, following
  Idle,          // the session runs, the device sends nothing
};

struct TCpuShare {
  std::string Name;
  int Threads = 0;
  std::int64_t Us = 0;
};

// CPU times in microseconds over the measured window; -1: not measured.
struct TCpuCaseResult {
  bool Ran = false;
  TCpuCase Case = TCpuCase::Following;
  double Seconds = 0;
  std::int64_t Lines = 0;  // delivered within the window
  std::int64_t Program = -1;
  std::int64_t Gui = -1;
  std::int64_t Reader = -1;
  std::int64_t Pool = -1;  // Qt's pool threads
  int PoolThreads = 0;
  std::int64_t Others = -1;           // every other thread, ended ones included
  std::vector<TCpuShare> OtherNames;  // the others by thread name
  std::int64_t Device = -1;           // inside the driver's entry points, any thread
  std::int64_t XServer = -1;
  QString Check;  // the capture file, and the order of delivery
  QString Note;   // what the case's setting came to

  double Percent(std::int64_t us) const {
    return us < 0 || Seconds <= 0 ? -1 : static_cast<double>(us) / (Seconds * 1e4);
  }
  double LinesPerSecond() const { return Seconds > 0 ? static_cast<double>(Lines) / Seconds : 0; }
  // The tool's own cost: the program less the simulated device.
  std::int64_t Tool() const { return Program >= 0 && Device >= 0 ? Program - Device : -1; }
  // The tool and the X server it makes work; -1 without the X server's figure.
  std::int64_t ToolAndX() const { return Tool() >= 0 && XServer >= 0 ? Tool() + XServer : -1; }
};

struct TCpuRun {
  bool Xcb = false;  // the platform; nothing runs without a real X server
  QString Platform;
  TXServer XServer;
  int Seconds = 0;
  int IdleSeconds = 0;
  double LoadBefore = -1;
  double LoadAfter = -1;
  std::vector<std::vector<TCpuCaseResult>> Rounds;  // per round, every case in turn
};

TCpuRun RunCpuCost(int seconds, int idleSeconds, int rounds);
void PrintCpuCost(const TCpuRun& run);
