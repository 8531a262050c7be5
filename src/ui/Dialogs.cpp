#include "ui/Dialogs.h"

#include <QApplication>

namespace {
std::function<void(const TMessageBoxCall&)> gMessageBoxHook;
std::function<void(const QString&)> gExceptionHook;
}  // namespace

void AppMessageBox(const QString& text, const QString& title, QMessageBox::Icon icon) {
  if (gMessageBoxHook) return gMessageBoxHook({text, title, icon});
  QMessageBox box(icon, title, text, QMessageBox::Ok);
  box.exec();
}

void ShowException(const QString& message) {
  if (gExceptionHook) return gExceptionHook(message);
  QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), message,
                  QMessageBox::Ok);
  box.exec();
}

void SetMessageBoxHook(std::function<void(const TMessageBoxCall&)> hook) {
  gMessageBoxHook = std::move(hook);
}
void SetExceptionHook(std::function<void(const QString&)> hook) {
  gExceptionHook = std::move(hook);
}
