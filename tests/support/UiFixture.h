// Helpers for window tests: a program folder of its own for each test, message
// boxes and the save dialog answered without a click.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>
#include <string>
#include <vector>

#include "ui/Dialogs.h"
#include "ui/SaveDialog.h"

class TDialogRecorder {
 public:
  TDialogRecorder() {
    SetMessageBoxHook([this](const TMessageBoxCall& call) { Boxes.push_back(call); });
    SetExceptionHook([this](const QString& message) { Exceptions.push_back(message); });
    SetConfirmHook([this](const TMessageBoxCall& call) {
      Confirms.push_back(call);
      return ConfirmAnswer;
    });
    TSaveDialog::SetExecuteHook([this](TSaveDialog& dialog) {
      ++SaveDialogs;
      if (NextSaveName.isEmpty()) return false;
      dialog.FileName = NextSaveName;
      return true;
    });
  }
  ~TDialogRecorder() {
    SetMessageBoxHook(nullptr);
    SetExceptionHook(nullptr);
    SetConfirmHook(nullptr);
    TSaveDialog::SetExecuteHook(nullptr);
  }
  std::vector<TMessageBoxCall> Boxes;
  std::vector<QString> Exceptions;
  std::vector<TMessageBoxCall> Confirms;
  bool ConfirmAnswer = false;  // the user's answer to a question
  int SaveDialogs = 0;
  QString NextSaveName;  // empty: the user cancels
};

inline std::string ProgramFolder(const QTemporaryDir& dir) {
  return QDir(dir.path()).absolutePath().toStdString() + "/";
}

inline void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

inline QByteArray ReadFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}
