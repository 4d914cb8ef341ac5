// Keeps fixed-place controls on their anchored edges as the parent resizes.
#include "gui/anchors.h"

#include <QEvent>
#include <QWidget>

namespace varo::gui {

// dw and dh are how much the parent has grown since the design size. For example, take a control
// at left 100 and width 80, with the parent going from 400 to 500 wide: anchored right only, it
// moves to 200; anchored left and right, its width becomes 180; anchored on neither side, it moves
// by half, to 150.
QRect AnchoredGeometry(const QRect& placed, unsigned anchors, const QSize& design, const QSize& now) {
  const int dw = now.width() - design.width();
  const int dh = now.height() - design.height();
  QRect r = placed;
  const bool left = (anchors & kAnchorLeft) != 0, right = (anchors & kAnchorRight) != 0;
  const bool top = (anchors & kAnchorTop) != 0, bottom = (anchors & kAnchorBottom) != 0;
  if (left && right) r.setWidth(placed.width() + dw);
  else if (right) r.moveLeft(placed.left() + dw);
  else if (!left) r.moveLeft(placed.left() + dw / 2);
  if (top && bottom) r.setHeight(placed.height() + dh);
  else if (bottom) r.moveTop(placed.top() + dh);
  else if (!top) r.moveTop(placed.top() + dh / 2);
  // A parent shrunk below its design size can make a stretched width or height negative, so it is
  // held at zero.
  if (r.width() < 0) r.setWidth(0);
  if (r.height() < 0) r.setHeight(0);
  return r;
}

AnchorKeeper::AnchorKeeper(QWidget* parent, QSize design) : QObject(parent), parent_(parent), design_(design) {
  // The filter catches the parent's Resize events and places every registered control again.
  parent_->installEventFilter(this);
}

void AnchorKeeper::Place(QWidget* control, const QRect& geometry, unsigned anchors) {
  entries_.push_back({control, geometry, anchors});
  control->setGeometry(AnchoredGeometry(geometry, anchors, design_, parent_->size()));
}

bool AnchorKeeper::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent_ && event->type() == QEvent::Resize) Apply();
  // The event is passed on unfiltered, so the parent still handles its own resize.
  return QObject::eventFilter(watched, event);
}

void AnchorKeeper::Apply() {
  for (const auto& e : entries_) e.control->setGeometry(AnchoredGeometry(e.placed, e.anchors, design_, parent_->size()));
}

}  // namespace varo::gui
