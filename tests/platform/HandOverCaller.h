// A caller of the hand-over channel that writes the bytes itself, so that a suite can send
// what the program's own sender never would, or nothing at all.
#pragma once

#include <QByteArray>
#include <memory>
#include <string>

class TRawCaller {
 public:
  // Connects to the channel of `name`; Connected() tells whether it did.
  explicit TRawCaller(const std::string& name);
  ~TRawCaller();
  TRawCaller(const TRawCaller&) = delete;
  TRawCaller& operator=(const TRawCaller&) = delete;

  bool Connected() const;
  bool Send(const QByteArray& bytes);
  // What the listener answers until it closes its end or timeoutMs pass; *closed tells
  // whether it closed.
  QByteArray Answer(int timeoutMs, bool* closed);

 private:
  struct TState;
  std::unique_ptr<TState> F;
};

// A name of this process's own, so that suites running at once never meet (the pipes of
// Windows are one namespace for the whole session).
std::string UniqueChannelName(const char* what);
