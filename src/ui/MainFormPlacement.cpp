// The main window's placement in the form's terms: Top, Left, Width and Height of
// the outer frame. A window manager frames the window only after it is mapped, so
// a stored placement is applied once with an empty frame and again, exactly, once
// the frame is known; the minimum size is the frame's as well.
#include <QEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QWindow>
#include <algorithm>

#include "ui/MainForm.h"

namespace {

constexpr QSize kMinimumWindow(560, 400);

// The available area (without panels) of the screen that shows most of `frame`,
// or of the primary screen when none does.
QRect AvailableAreaFor(const QRect& frame) {
  QScreen* best = nullptr;
  qint64 bestArea = 0;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect common = screen->availableGeometry().intersected(frame);
    const qint64 area = qint64(common.width()) * common.height();
    if (!common.isEmpty() && area > bestArea) {
      best = screen;
      bestArea = area;
    }
  }
  if (best == nullptr) best = QGuiApplication::primaryScreen();
  return best != nullptr ? best->availableGeometry() : QRect();
}

// A placement that fits the available area stays as written; one that does not
// is brought onto it, its size at most the area and at least the minimum.
QRect FitOnScreen(QRect frame) {
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen->availableGeometry().contains(frame)) return frame;
  }
  const QRect area = AvailableAreaFor(frame);
  if (area.isEmpty()) return frame;
  const int width = std::max(std::min(frame.width(), area.width()), kMinimumWindow.width());
  const int height = std::max(std::min(frame.height(), area.height()), kMinimumWindow.height());
  const int left = std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() + 1 - width));
  const int top = std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() + 1 - height));
  return {left, top, width, height};
}

}  // namespace

// Until the window is framed, a placement asked for stands as asked, and else the
// platform's own idea of the frame.
int TMainForm::FormTop() const {
  if (FFrameKnown) return geometry().top() - FFrame.top();
  return FWantedFrame.isValid() ? FWantedFrame.top() : frameGeometry().top();
}
int TMainForm::FormLeft() const {
  if (FFrameKnown) return geometry().left() - FFrame.left();
  return FWantedFrame.isValid() ? FWantedFrame.left() : frameGeometry().left();
}
int TMainForm::FormWidth() const {
  if (FFrameKnown) return geometry().width() + FFrame.left() + FFrame.right();
  return FWantedFrame.isValid() ? FWantedFrame.width() : frameGeometry().width();
}
int TMainForm::FormHeight() const {
  if (FFrameKnown) return geometry().height() + FFrame.top() + FFrame.bottom();
  return FWantedFrame.isValid() ? FWantedFrame.height() : frameGeometry().height();
}

void TMainForm::SetFormPlacement(int top, int left, int width, int height) {
  const QRect frame = FitOnScreen(QRect(left, top, std::max(width, kMinimumWindow.width()),
                                        std::max(height, kMinimumWindow.height())));
  if (!FFrameKnown) FWantedFrame = frame;
  // The client area inside the frame; with the frame not yet known it is empty.
  setGeometry(frame.marginsRemoved(FFrame));
}

void TMainForm::UpdateMinimumSize() {
  setMinimumSize(kMinimumWindow.shrunkBy(FFrame));
}

void TMainForm::WatchFrame() {
  // The minimum is the frame's, so it waits for the frame.
  create();  // the platform window exists from here on
  if (QWindow* window = windowHandle()) window->installEventFilter(this);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == windowHandle() && !FFrameKnown && event->type() == QEvent::Expose) {
    // Exposed means mapped: a window manager has reparented the window into its
    // frame by now, and without one there is no frame at all.
    FrameMayHaveChanged();
  }
  return QMainWindow::eventFilter(watched, event);
}

void TMainForm::FrameMayHaveChanged() {
  QWindow* window = windowHandle();
  if (window == nullptr || !window->isExposed()) return;
  FFrame = window->frameMargins();
  FFrameKnown = true;
  UpdateMinimumSize();
  if (FWantedFrame.isValid()) {
    const QRect wanted = FWantedFrame;
    FWantedFrame = QRect();
    setGeometry(wanted.marginsRemoved(FFrame));
  } else {
    // The designed placement: the client keeps its designed size under the menu bar
    // as it now stands, unless the frame's minimum asks for more.
    resize(QSize(width(), kDesignClient.height() + menuBar()->height()).expandedTo(minimumSize()));
  }
}
