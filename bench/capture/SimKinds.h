// zephyrion-capture with the simulated driver beside it, steered through
// zephyrion-simctl: a backlog of `lines` 40-byte lines, and the link's rate for `seconds`,
// each into the capture file and as raw standard output; `rounds` rounds, the kinds
// taking turns, the median of each printed. Needs a QCoreApplication.
#pragma once

#include <cstdint>

void RunSimKinds(std::uint32_t lines, int seconds, int rounds);
