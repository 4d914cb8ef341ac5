// TFloatUpDown: the up-down pair that steps its TFloatEdit.
#include "gui/controls/CompFloatUpDown.h"

#include <QBoxLayout>
#include <QToolButton>

#include "gui/controls/CompFloatEdit.h"

namespace varo::gui {

TFloatUpDown::TFloatUpDown(QWidget* parent) : QWidget(parent) {
  up_ = new QToolButton(this);
  down_ = new QToolButton(this);
  // The buttons never take focus, so the focus stays in the edit; auto-repeat turns a held button
  // into a stream of clicked signals, each one step.
  for (QToolButton* button : {up_, down_}) {
    button->setAutoRepeat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  }
  connect(up_, &QToolButton::clicked, this, [this] { CanChange(FNewValue + 1, 1); });
  connect(down_, &QToolButton::clicked, this, [this] { CanChange(FNewValue - 1, -1); });
  auto* layout = new QBoxLayout(QBoxLayout::TopToBottom, this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(up_);
  layout->addWidget(down_);
  Arrange();
  resize(17, 24);
}

TFloatUpDown::~TFloatUpDown() = default;

TFloatEdit* TFloatUpDown::AssociateFL() const { return FAssociate1; }

void TFloatUpDown::SetOrientation(Qt::Orientation value) {
  orientation_ = value;
  Arrange();
}

void TFloatUpDown::Arrange() {
  // The static_cast depends on the constructor installing a QBoxLayout before the first Arrange
  // call.
  auto* layout = static_cast<QBoxLayout*>(this->layout());
  if (orientation_ == Qt::Vertical) {
    layout->setDirection(QBoxLayout::TopToBottom);
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
  } else {
    // Left decreases, right increases.
    layout->setDirection(QBoxLayout::RightToLeft);
    up_->setArrowType(Qt::RightArrow);
    down_->setArrowType(Qt::LeftArrow);
  }
}

void TFloatUpDown::SetAssociateFL(TFloatEdit* edit) {
  // The old edit's back link is cleared only while it still points here, so an edit already
  // rebound to another up-down keeps that link.
  if (FAssociate1 && FAssociate1->AssociateUpDn() == this) FAssociate1->SetAssociateUpDn(nullptr);
  FAssociate1 = edit;
  if (edit == nullptr) return;
  // Both values are read before the setters below run again.
  const std::int64_t as_int = edit->ValueInt();
  const long double as_float = edit->ValueFloat();
  // Geometry is copied only between siblings, since coordinates are parent-relative; an edit at
  // (10,5) sized 80x21 puts the up-down at x 90, y 5, height 21, keeping its width.
  if (parentWidget() != nullptr && parentWidget() == edit->parentWidget()) {
    const QRect box = edit->geometry();
    setGeometry(box.right() + 1, box.top(), width(), box.height());
  }
  // Whichever mode is active, its own setter runs last.
  if (edit->IntegerMode()) {
    edit->SetValueFloat(as_float);
    edit->SetValueInt(as_int);
  } else {
    edit->SetValueInt(as_int);
    edit->SetValueFloat(as_float);
  }
  edit->ShowValue();
  edit->SetAssociateUpDn(this);
}

bool TFloatUpDown::CanChange(std::int16_t aNewValue, std::int16_t aDelta) {
  FNewValue = aNewValue;
  FNewValueDelta = aDelta;
  if (FAssociate1) {
    // Any negative delta is one step down and any other one step up, always with the normal
    // increment (mode 1).
    FAssociate1->IncrementValue(aDelta < 0 ? -1 : 1, 1);
    FAssociate1->setFocus(Qt::OtherFocusReason);
  }
  return false;
}

}  // namespace varo::gui
