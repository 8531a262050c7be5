#include "ui/CaptureWindow.h"

#include <QFileInfo>

// First cut: a window naming the file; the reading side comes with the reader.
class TCaptureWindow : public QWidget {
 public:
  explicit TCaptureWindow(const QString& path) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QFileInfo(path).fileName());
  }
};

TCaptureWindow* OpenCaptureWindow(const QString& path) {
  auto* window = new TCaptureWindow(path);
  window->show();
  return window;
}
