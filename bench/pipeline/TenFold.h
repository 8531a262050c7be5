// Ten times the link's rate: 40-byte lines from the simulated device, unthrottled,
// through a shown main window with capture on. Whether any line is lost: by the
// device's full receive queue, in the log view, in the capture file. Figures only.
#pragma once

#include <QString>
#include <cstdint>

struct TTenFoldResult {
  bool Ran = false;
  double Seconds = 0;
  double OfferedPerSecond = 0;    // lines the device made, while measured
  double DeliveredPerSecond = 0;  // lines handed to the window, while measured
  double GuiUsPerLine = 0;
  double WorstTimerLateMs = 0;
  double WorstBusyMs = 0;
  // The lines from the first delivered after the push to the last the device made.
  std::int64_t First = -1;
  std::int64_t Last = -1;
  std::int64_t LastDelivered = -1;
  std::int64_t OutOfOrder = 0;  // delivered lines whose number did not follow the one before
  std::uint64_t LostBytes = 0;  // dropped by the device's full receive queue
  // What the log view holds of them at the end.
  std::int64_t ViewHeld = 0;
  std::int64_t ViewRepeated = 0;
  std::int64_t ViewOutOfOrder = 0;
  std::int64_t ViewFirst = -1;  // the first of them it holds
  QString Capture;              // the capture file: "verified", or what was wrong
  QString Note;

  std::int64_t Lines() const { return Last >= First && First >= 0 ? Last - First + 1 : 0; }
};

// The device asked for ten times the link's rate for `seconds`, then silent until
// what it sent has been delivered.
TTenFoldResult RunTenFold(int seconds);
void PrintTenFold(const TTenFoldResult& result);
