// The application object: shows an exception that escapes an event handler with
// the standard exception display, and the loop goes on.
#pragma once

#include <QApplication>

class TApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override;
};
