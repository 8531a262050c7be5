// Keeps controls where their anchors say when the parent is resized: a control
// anchored left and right stretches, one anchored right only follows the right
// edge, and the same for top and bottom.
#pragma once

#include <QRect>
#include <QSize>
#include <QWidget>
#include <vector>

enum TAnchor : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

class TAnchorLayout {
 public:
  explicit TAnchorLayout(QSize designSize) : FDesign(designSize) {}
  // Places the control at its design rectangle and remembers its anchors.
  void Add(QWidget* control, QRect design, unsigned anchors = akLeft | akTop);
  // Re-places every control for the parent's new size.
  void Apply(QSize parentSize) const;

 private:
  struct TItem {
    QWidget* Control;
    QRect Design;
    unsigned Anchors;
  };
  QSize FDesign;
  std::vector<TItem> FItems;
};
