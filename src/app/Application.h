// The application object: shows an exception that escapes an event handler with
// the standard exception display, and the loop goes on. Qt's own texts (the standard
// buttons, the text fields' context menus) are Russian, as the rest of the window.
#pragma once

#include <QApplication>
#include <QTranslator>

class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  QTranslator FQtTexts;
};
