// Writes a capture file for trying the viewer on:
//
//   bench_capturegen OUT SIZE_MB [--seed N]
//
// Exactly SIZE_MB × 1,048,576 bytes; the same seed gives the same file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CaptureGen.h"

int main(int argc, char** argv) {
  std::string out;
  // -1 means no size yet. What is not above zero ends at the usage text, including the 0 that
  // atoll gives for a word that is no number.
  long long sizeMb = -1;
  unsigned long long seed = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the value and steps over it; the other form has the value after
    // the 7 characters of "--seed=".
    if (arg == "--seed" && i + 1 < argc)
      seed = std::strtoull(argv[++i], nullptr, 10);
    else if (arg.rfind("--seed=", 0) == 0)
      seed = std::strtoull(arg.c_str() + 7, nullptr, 10);
    else if (out.empty())
      out = arg;
    else if (sizeMb < 0)
      sizeMb = std::atoll(arg.c_str());
    else
      sizeMb = -2;
  }
  if (out.empty() || sizeMb <= 0) {
    std::fprintf(stderr, "usage: bench_capturegen OUT SIZE_MB [--seed N]\n");
    return 2;
  }
  TCaptureGenStats stats;
  std::string error;
  // Covers building the line pool, the writing and the rename, not just the disk.
  const auto start = std::chrono::steady_clock::now();
  // The shift turns MB into bytes: 64 becomes 67,108,864. A failure here exits with 1, a wrong
  // command line with 2.
  if (!GenerateCapture(out, static_cast<std::uint64_t>(sizeMb) << 20, seed, &stats, &error)) {
    std::fprintf(stderr, "bench_capturegen: %s\n", error.c_str());
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "%s: %llu bytes, %llu records (the last torn), %llu unstamped, %llu long "
      "(%llu at the 1022-byte cut), %llu Cyrillic, %llu with NUL, %llu LF only; "
      "stamps %lld to %lld; %.2f s\n",
      out.c_str(), static_cast<unsigned long long>(stats.Bytes),
      static_cast<unsigned long long>(stats.Records),
      static_cast<unsigned long long>(stats.Unstamped),
      static_cast<unsigned long long>(stats.LongLines),
      static_cast<unsigned long long>(stats.CutLines),
      static_cast<unsigned long long>(stats.Cyrillic),
      static_cast<unsigned long long>(stats.WithNul), static_cast<unsigned long long>(stats.LfOnly),
      static_cast<long long>(stats.FirstStampKey), static_cast<long long>(stats.LastStampKey),
      seconds);
  return 0;
}
