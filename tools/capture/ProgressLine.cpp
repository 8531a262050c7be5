/*
 * Draws a status line over itself on a terminal, driven by a timer that asks a callback for the
 * current figures. Each redraw works out the line rate from the change since the one before, and a
 * flag remembers whether a line stands there to be erased. On any other stream the timer is never
 * started, so nothing is drawn or cleared.
 */
#include "ProgressLine.h"

#include <cstdio>

namespace {

std::string Bytes(std::uint64_t bytes) {
  char text[32];
  if (bytes < 10'000) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 10'000'000) {
    // The switch comes at round decimal numbers though the units are binary: 10000 bytes print as
    // "9.8 KiB".
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
  }
  return text;
}

}  // namespace

TProgressLine::TProgressLine(TStdStream stream, std::function<TFigures()> figures)
    : FStream(stream), FTerminal(IsTerminal(stream)), FFigures(std::move(figures)) {
  if (!FTerminal) return;
  FTimer.setInterval(kIntervalMs);
  QObject::connect(&FTimer, &QTimer::timeout, [this] { Redraw(); });
  FTimer.start();
  FSince.start();
}

TProgressLine::~TProgressLine() {
  Clear();
}

void TProgressLine::Clear() {
  if (!FDrawn) return;
  // A terminal that fails us gets no progress.
  WriteAll(FStream, "\r\x1b[K", 4);
  FDrawn = false;
}

std::string TProgressLine::Format(const TFigures& figures, double linesPerSecond) {
  char text[160];
  std::snprintf(text, sizeof text, "%llu lines, %s, %.0f lines/s, %s",
                static_cast<unsigned long long>(figures.Lines), Bytes(figures.Bytes).c_str(),
                linesPerSecond, figures.State.c_str());
  return text;
}

void TProgressLine::Redraw() {
  const TFigures figures = FFigures();
  const qint64 elapsed = FSince.restart();
  // Guards the division; with no measurable time the previous rate stays. 50 new lines in 250 ms
  // give 200 lines/s.
  if (elapsed > 0) {
    FRate = static_cast<double>(figures.Lines - FLastLines) * 1000.0 / static_cast<double>(elapsed);
  }
  FLastLines = figures.Lines;
  std::string line(1, '\r');
  line.append(Format(figures, FRate));
  line.append("\x1b[K");
  WriteAll(FStream, line.data(), line.size());
  FDrawn = true;
}
