// What the bench reads about its child processes and the machine: CPU time from /proc,
// the load average, and the median of a run's rounds.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// utime + stime of the whole process (every thread) from /proc/PID/stat, in
// microseconds; it moves in clock ticks (10 ms). -1 when the process is gone.
std::int64_t ProcessCpuUs(pid_t pid);
// The same process's time on a CPU from the scheduler (/proc/PID/task/*/schedstat, the
// threads alive now), in microseconds: the finer figure beside the ticks.
std::int64_t ProcessRunTimeUs(pid_t pid);

// The three load averages, "0.52 0.61 0.70".
std::string LoadAverage();

double Median(std::vector<double> values);

// Microseconds on CLOCK_MONOTONIC.
std::int64_t MonotonicUs();
void SleepMs(int ms);
