/*
 * Places controls at design rectangles and, when applied, moves or stretches them by the parent's
 * growth over its design size.
 */
#include "ui/Anchors.h"

void TAnchorLayout::Add(QWidget* control, QRect design, unsigned anchors) {
  control->setGeometry(design);
  FItems.push_back({control, design, anchors});
}

// Starts from the design rectangle, not the current one, so repeated resizes do not add up.
void TAnchorLayout::Apply(QSize parentSize) const {
  const int dx = parentSize.width() - FDesign.width();
  const int dy = parentSize.height() - FDesign.height();
  for (const TItem& item : FItems) {
    QRect r = item.Design;
    if ((item.Anchors & akRight) && (item.Anchors & akLeft)) {
      r.setWidth(r.width() + dx);
    } else if (item.Anchors & akRight) {
      r.translate(dx, 0);
    }
    if ((item.Anchors & akBottom) && (item.Anchors & akTop)) {
      r.setHeight(r.height() + dy);
    } else if (item.Anchors & akBottom) {
      r.translate(0, dy);
    }
    item.Control->setGeometry(r);
  }
}
