// The log view: plain text only (a line that looks like markup is shown as it
// stands), a bounded number of lines (the newest are kept; the capture file keeps
// everything), and additions gathered and painted together every few milliseconds
// so that a fast stream costs little per line.
#pragma once

#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>

class TLogView : public QPlainTextEdit {
  Q_OBJECT
 public:
  static constexpr int kCapacity = 50000;  // lines kept in the view
  static constexpr int kRefreshMs = 20;    // how long additions may wait to be painted

  explicit TLogView(QWidget* parent = nullptr);

  // Adds one line at the end. It is shown at the next refresh.
  void AddLine(const QString& line);
  // Paints what is waiting now.
  void Flush();
  // Empties the view, including lines not painted yet.
  void ClearLines();
  // The lines the view holds, pending ones included.
  QStringList Lines();
  bool IsEmpty() const { return FPending.isEmpty() && document()->isEmpty(); }

 private:
  // Drops the oldest lines so that `adding` more fit within the capacity.
  void MakeRoom(int adding);

  QStringList FPending;
  QTimer FRefresh;
};
