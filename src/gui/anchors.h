#pragma once
// Fixed-place controls that follow the edges of their parent when it is
// resized: each edge a control is anchored to keeps its distance to the
// parent's same edge.
#include <QObject>
#include <QRect>
#include <QSize>
#include <vector>

class QWidget;

namespace varo::gui {

enum Anchor : unsigned { kAnchorLeft = 1, kAnchorTop = 2, kAnchorRight = 4, kAnchorBottom = 8 };
inline constexpr unsigned kAnchorTopLeft = kAnchorLeft | kAnchorTop;
inline constexpr unsigned kAnchorTopRight = kAnchorRight | kAnchorTop;
inline constexpr unsigned kAnchorStretch = kAnchorLeft | kAnchorTop | kAnchorRight;
inline constexpr unsigned kAnchorAll = kAnchorStretch | kAnchorBottom;

// The geometry a control takes when its parent changes from `design` to `now`.
QRect AnchoredGeometry(const QRect& placed, unsigned anchors, const QSize& design, const QSize& now);

class AnchorKeeper : public QObject {
 public:
  // `parent` has its design size now; controls are placed at design geometry.
  AnchorKeeper(QWidget* parent, QSize design);
  void Place(QWidget* control, const QRect& geometry, unsigned anchors = kAnchorTopLeft);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Entry {
    QWidget* control;
    QRect placed;
    unsigned anchors;
  };
  void Apply();
  QWidget* parent_;
  QSize design_;
  std::vector<Entry> entries_;
};

}  // namespace varo::gui
