// The log view of the live session: the capture view over the session's own log
// (reading/SessionLog.h), so that the session is read, filtered, found in, followed
// and copied the way a capture file is, whole, from its first line. Lines are added
// one at a time, as the session hands them over; they are written and shown together
// every few milliseconds. The session's events are rows of their own.
#pragma once

#include <QStringList>

#include "reading/SessionLog.h"
#include "ui/CaptureView.h"

class TLogView : public TCaptureView {
  Q_OBJECT
 public:
  explicit TLogView(QWidget* parent = nullptr);
  ~TLogView() override;

  TSessionLog& Log() { return *FLog; }

  // Adds a line of the program's own (or text already decoded) at the end.
  void AddLine(const QString& line);
  // Adds a line as the device sent it.
  void AddDeviceLine(const char* bytes, std::size_t n);
  // Adds an event of the session.
  void AddEvent(const QString& text);
  // Writes and shows what waits now.
  void Flush();
  // Empties the view, lines not shown yet included.
  void ClearLines();
  bool IsEmpty() const { return FLog->IsEmpty(); }
  // Every line the view holds, without stamps, events left out. Reads the whole log:
  // for a short one.
  QStringList Lines();

 private:
  TLogView(TSessionLog* log, QWidget* parent);
  TSessionLog* FLog;
};
