// What the reading suites share: an event loop, a folder of their own, files written
// as given, and the plain model of records every fast path is held against.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <string>
#include <vector>

#include "reading/CaptureDocument.h"

// The application object the signals need; made once.
inline void EnsureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "reading_tests";
  static char* argv[] = {name, nullptr};
  // Never destroyed: at the program's end, after the suites, nothing needs it gone.
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  (void)app;
}

// Runs the event loop until `done` holds or the time is up; whether it holds.
inline bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

inline void WriteFile(const QString& path, const std::string& bytes, bool append = false) {
  QFile file(path);
  if (!file.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate)) return;
  file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

inline std::string ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Records as the file's description has them: split at LF, a last one without LF
// kept, the CR of CR LF dropped.
struct TModelRecord {
  std::string Bytes;  // without the line end
  std::string Raw;    // as in the file, with its line end
  bool Torn = false;
};

inline std::vector<TModelRecord> ModelRecords(const std::string& file) {
  std::vector<TModelRecord> records;
  std::size_t at = 0;
  while (at < file.size()) {
    const std::size_t lf = file.find('\n', at);
    TModelRecord record;
    if (lf == std::string::npos) {
      record.Raw = file.substr(at);
      record.Bytes = record.Raw;
      record.Torn = true;
      at = file.size();
    } else {
      record.Raw = file.substr(at, lf + 1 - at);
      record.Bytes = file.substr(at, lf - at);
      if (!record.Bytes.empty() && record.Bytes.back() == '\r') record.Bytes.pop_back();
      at = lf + 1;
    }
    records.push_back(record);
  }
  return records;
}

// Opens and waits until the whole file is indexed.
inline bool OpenIndexed(TCaptureDocument& document, const QString& path, QString* error = nullptr) {
  QString message;
  if (!document.Open(path, &message)) {
    if (error != nullptr) *error = message;
    return false;
  }
  return WaitFor([&] { return document.Indexed(); });
}
