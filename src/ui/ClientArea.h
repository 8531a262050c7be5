// The main window's client area: tells the anchors about every resize.
#pragma once

#include <QResizeEvent>
#include <QWidget>
#include <functional>

class TClientArea : public QWidget {
 public:
  using QWidget::QWidget;
  std::function<void(QSize)> OnResize;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (OnResize) OnResize(event->size());
  }
};
