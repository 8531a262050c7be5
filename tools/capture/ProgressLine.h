// One line of progress on standard error when it is a terminal: redrawn in place
// a few times a second, taken away before any message and at the end.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>

#include "ConsoleIo.h"
#include "capture/CaptureProgress.h"

class TProgressLine {
 public:
  struct TFigures {
    std::uint64_t Lines = 0;
    std::uint64_t Bytes = 0;
    std::string State;  // "streaming", "waiting for ZD000123", ...
  };

  // Shown only when `stream` is a terminal; `figures` is asked at every redraw.
  TProgressLine(TStdStream stream, std::function<TFigures()> figures);
  ~TProgressLine();

  bool Shown() const { return FTerminal; }
  // Takes the line away, so that a message can stand where it was.
  void Clear();
  // Formats one line; the rate is the lines per second since the last redraw.
  static std::string Format(const TFigures& figures, double linesPerSecond);

  static constexpr int kIntervalMs = 250;

 private:
  void Redraw();

  TStdStream FStream;
  bool FTerminal;
  bool FDrawn = false;
  std::function<TFigures()> FFigures;
  QTimer FTimer;
  QElapsedTimer FSince;
  TLineRate FRate;
};
