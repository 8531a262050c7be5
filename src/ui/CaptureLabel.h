// The line under the main window's log while automatic saving is on: the capture
// file's name (its full path in the tooltip) and what the line sink has written to
// it, with the rate while a session runs. Redrawn a few times a second from the
// sink's counts, never for a line.
#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <cstdint>
#include <functional>

#include "capture/CaptureProgress.h"

class TCaptureLabel : public QLabel {
 public:
  struct TState {
    QString FileName;      // as the save dialog holds it; empty: none chosen
    bool Running = false;  // a session runs: the rate is shown
    std::uint64_t Lines = 0;
    std::uint64_t Bytes = 0;
  };

  static constexpr int kIntervalMs = 250;

  // `state` is asked at every redraw, on the GUI thread.
  TCaptureLabel(std::function<TState()> state, QWidget* parent);

  // Redraws now, as the timer does.
  void Refresh();

  // "записано строк: 1234, 56,7 КБ, 50 строк/с"; without the rate when `rate` < 0.
  static QString FiguresText(std::uint64_t lines, std::uint64_t bytes, double rate);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The name elided in the middle so that the figures are seen whole.
  void Fit();

  std::function<TState()> FState;
  QTimer FTimer;
  QElapsedTimer FSince;
  TLineRate FRate;
  QString FName;     // the file's name alone
  QString FFigures;  // what follows it
};
