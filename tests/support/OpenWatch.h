// Counts the opens of one file from the moment it is made, where the system tells them
// (Linux's inotify); elsewhere Opens() is -1 and the suite skips what needs the count.
#pragma once

#include <QString>
#include <memory>

class TOpenWatch {
 public:
  explicit TOpenWatch(const QString& path);
  ~TOpenWatch();
  int Opens();

 private:
  struct TState;
  std::unique_ptr<TState> FState;
};
