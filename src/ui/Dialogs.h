// The application's message box and its standard exception display. Tests replace
// them with recorders so that nothing waits for a click.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

struct TMessageBoxCall {
  QString Text;
  QString Title;
  QMessageBox::Icon Icon;
};

// Texts are shown as plain text: they may hold file names and device text, never
// markup. Shows a modal message box with one OK button.
void AppMessageBox(const QString& text, const QString& title, QMessageBox::Icon icon);
// The standard display of an exception that reached the application.
void ShowException(const QString& message);
// Asks a yes/no question; true for yes. No is the default answer.
bool AppConfirm(const QString& text, const QString& title);

// Test hooks: when set, they are called instead of showing anything.
void SetMessageBoxHook(std::function<void(const TMessageBoxCall&)> hook);
void SetExceptionHook(std::function<void(const QString&)> hook);
void SetConfirmHook(std::function<bool(const TMessageBoxCall&)> hook);
