#include <QFile>

#include "OpenWatch.h"

struct TOpenWatch::TState {};

TOpenWatch::TOpenWatch(const QString& path) : FState(std::make_unique<TState>()) {
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) file.write("not an image");
}

TOpenWatch::~TOpenWatch() = default;

// Windows tells no one of a file's opens.
int TOpenWatch::Opens() { return -1; }
