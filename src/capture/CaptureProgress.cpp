#include "capture/CaptureProgress.h"

#include <cstdio>

void TCaptureTally::Add(const std::string& path, const TCaptureResult& result) {
  if (path != FPath) {
    FPath = path;
    FLines.store(0, std::memory_order_relaxed);
    FBytes.store(0, std::memory_order_relaxed);
  }
  if (result.Whole) FLines.fetch_add(1, std::memory_order_relaxed);
  FBytes.fetch_add(result.Bytes, std::memory_order_relaxed);
}

std::string FormatCaptureSize(std::uint64_t bytes, const TSizeUnits& units) {
  char text[64];
  if (bytes < 10'000) {
    std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(bytes), units.Byte);
    return text;
  }
  const bool kilo = bytes < 10'000'000;
  const std::uint64_t unit = kilo ? 1024 : 1048576;
  // In whole numbers, so that neither the locale nor binary fractions pick the digit.
  std::uint64_t whole = bytes / unit;
  std::uint64_t tenths = (bytes % unit * 10 + unit / 2) / unit;
  if (tenths == 10) {
    ++whole;
    tenths = 0;
  }
  std::snprintf(text, sizeof text, "%llu%c%llu %s", static_cast<unsigned long long>(whole),
                units.Point, static_cast<unsigned long long>(tenths),
                kilo ? units.Kilo : units.Mega);
  return text;
}

double TLineRate::Look(std::uint64_t lines, std::int64_t ms) {
  if (lines < FLast) FLast = 0;
  if (ms > 0) FRate = static_cast<double>(lines - FLast) * 1000.0 / static_cast<double>(ms);
  FLast = lines;
  return FRate;
}
