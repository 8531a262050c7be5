// zephyrion-capture beside tio, the terminal's serial tool, both reading the same
// simulated device behind a USB serial bridge on umockdev's test bed, through the tty
// driver and a pseudo-terminal. The bench holds the bed, the bridge and the device; the
// measured programs are its child processes. Runs under umockdev-wrapper, with the bed
// made before any thread starts (devbed::Bed()).
#pragma once

#include <string>

struct TTtyCompareOptions {
  int Seconds = 10;
  int Rounds = 3;
  std::string Capture;  // zephyrion-capture to measure ("after")
  std::string Before;   // another build's, measured beside it; empty: none
};

// Prints the figures; returns 0, or 1 when nothing could be measured.
int RunTtyComparison(const TTtyCompareOptions& options);
