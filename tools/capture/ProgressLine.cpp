/*
 * Draws a status line on a terminal, with a timer that asks the callback for fresh figures at each
 * redraw and writes over the previous text.
 */
#include "ProgressLine.h"

#include <cstdio>

TProgressLine::TProgressLine(TStdStream stream, std::function<TFigures()> figures)
    : FStream(stream), FTerminal(IsTerminal(stream)), FFigures(std::move(figures)) {
  // Without a terminal the timer never starts, so FDrawn stays false and Clear writes nothing.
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
                static_cast<unsigned long long>(figures.Lines),
                FormatCaptureSize(figures.Bytes).c_str(), linesPerSecond, figures.State.c_str());
  return text;
}

void TProgressLine::Redraw() {
  const TFigures figures = FFigures();
  // restart() returns the milliseconds since the last redraw and begins the next span.
  const double rate = FRate.Look(figures.Lines, FSince.restart());
  std::string line(1, '\r');
  line.append(Format(figures, rate));
  // Erases what a longer previous line left behind.
  line.append("\x1b[K");
  WriteAll(FStream, line.data(), line.size());
  FDrawn = true;
}
