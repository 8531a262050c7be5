/*
 * Makes the file, then has inotify queue its opens, which Opens() drains into a running total
 * since construction.
 */
#include <sys/inotify.h>
#include <unistd.h>

#include <QFile>

#include "OpenWatch.h"

struct TOpenWatch::TState {
  int Fd = -1;
  int Opens = 0;
};

TOpenWatch::TOpenWatch(const QString& path) : FState(std::make_unique<TState>()) {
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) file.write("not an image");
  file.close();
  FState->Fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // Watched only after the write and close above, so the open that made the file is not counted.
  inotify_add_watch(FState->Fd, QFile::encodeName(path).constData(), IN_OPEN);
}

TOpenWatch::~TOpenWatch() { ::close(FState->Fd); }

int TOpenWatch::Opens() {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(FState->Fd, buffer, sizeof buffer);
    // The descriptor is non-blocking: an empty queue gives -1 here and ends the loop instead of
    // waiting.
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & IN_OPEN) ++FState->Opens;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return FState->Opens;
}
