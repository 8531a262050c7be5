// The form colours the window uses, and the one way it sets a control's text colour.
#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>

inline const QColor clRed(Qt::red);
inline const QColor clBlack(Qt::black);
inline const QColor clWindowText(Qt::black);

inline void SetTextColor(QWidget* w, const QColor& color) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, color);
  w->setPalette(p);
}
