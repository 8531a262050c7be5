/*
 * Shows modal boxes that block until answered, unless a hook is set, in which case the hook gets
 * the same texts and no box appears. The boxes are forced to plain text, because QMessageBox would
 * otherwise render text that looks like markup.
 */
#include "ui/Dialogs.h"

#include <QApplication>

#include "ui/Globals.h"

namespace {
std::function<void(const TMessageBoxCall&)> gMessageBoxHook;
std::function<void(const QString&)> gExceptionHook;
std::function<bool(const TMessageBoxCall&)> gConfirmHook;
}  // namespace

void AppMessageBox(const QString& text, const QString& title, QMessageBox::Icon icon) {
  // An empty function tests false, so setting an empty hook brings the real box back.
  if (gMessageBoxHook) return gMessageBoxHook({text, title, icon});
  QMessageBox box(icon, title, text, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void ShowException(const QString& message) {
  if (gExceptionHook) return gExceptionHook(message);
  QMessageBox box(QMessageBox::Critical, AppTitle, message, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void SetMessageBoxHook(std::function<void(const TMessageBoxCall&)> hook) {
  gMessageBoxHook = std::move(hook);
}
void SetExceptionHook(std::function<void(const QString&)> hook) {
  gExceptionHook = std::move(hook);
}

bool AppConfirm(const QString& text, const QString& title) {
  if (gConfirmHook) return gConfirmHook({text, title, QMessageBox::Question});
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::No);
  // Closing the box or pressing Escape counts as no.
  return box.exec() == QMessageBox::Yes;
}

void SetConfirmHook(std::function<bool(const TMessageBoxCall&)> hook) {
  gConfirmHook = std::move(hook);
}
