// TGraphicSpeedButton: the tool button that presses on mouse down, fires on
// release inside it and can stay down as one of a group.
#include "gui/controls/CompGraphicSpeedButton.h"

#include <QAction>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcutEvent>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>

#include "gui/controls/button_painting.h"

namespace varo::gui {

TGraphicSpeedButton::TGraphicSpeedButton(QWidget* parent) : QWidget(parent) {
  setGeometry(0, 0, 22, 23);
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::NoFocus);
  setBackgroundRole(QPalette::Button);
  // Transparent by default: the background is not auto-filled and the widget is not
  // opaque-painted, so the parent shows through.
  SetTransparent(true);
}

TGraphicSpeedButton::~TGraphicSpeedButton() = default;

void TGraphicSpeedButton::SetGlyph(QPixmap& target, const QPixmap& glyph) {
  target = glyph;
  update();
}

void TGraphicSpeedButton::SetGlyphUp(const QPixmap& glyph) { SetGlyph(FGlyphUp, glyph); }
void TGraphicSpeedButton::SetGlyphDown(const QPixmap& glyph) { SetGlyph(FGlyphDown, glyph); }
void TGraphicSpeedButton::SetGlyphDisabled(const QPixmap& glyph) { SetGlyph(FGlyphDisabled, glyph); }

// Disabled takes priority over down, and down over up.
const QPixmap& TGraphicSpeedButton::Glyph() const {
  if (!isEnabled()) return FGlyphDisabled;
  if (FDown) return FGlyphDown;
  return FGlyphUp;
}

// A changed group is announced at once, so the siblings also take over this button's FAllowAllUp
// through ButtonPressed.
void TGraphicSpeedButton::SetGroupIndex(int value) {
  if (value == FGroupIndex) return;
  FGroupIndex = value;
  UpdateExclusive();
}

void TGraphicSpeedButton::SetAllowAllUp(bool value) {
  if (value == FAllowAllUp) return;
  FAllowAllUp = value;
  UpdateExclusive();
}

void TGraphicSpeedButton::SetDown(bool value) {
  // With group 0 the request is forced to up, so an ungrouped button never goes down through this
  // setter.
  if (FGroupIndex == 0) value = false;
  if (value == FDown) return;
  // The down button of a group without all-up can only be released by another one.
  if (FDown && !FAllowAllUp) return;
  FDown = value;
  // Going down marks the button exclusive and tells the group, which releases any other down
  // button; going up repaints at once instead of queueing.
  if (value) {
    FState = bsExclusive;
    update();
    UpdateExclusive();
  } else {
    FState = bsUp;
    repaint();
  }
}

// Only children of the same parent are searched, so a group index is shared per parent; group 0 or
// no parent does nothing.
void TGraphicSpeedButton::UpdateExclusive() {
  if (FGroupIndex == 0 || parentWidget() == nullptr) return;
  for (QObject* child : parentWidget()->children()) {
    auto* other = qobject_cast<TGraphicSpeedButton*>(child);
    if (other != nullptr && other != this) other->ButtonPressed(*this);
  }
}

// A button of another group ignores the sender. A down button is released directly, without
// SetDown and its all-up guard, and a checkable action is unchecked to match. The sender's
// FAllowAllUp is copied even when nothing is released, so the whole group shares it.
void TGraphicSpeedButton::ButtonPressed(const TGraphicSpeedButton& sender) {
  if (sender.FGroupIndex != FGroupIndex) return;
  if (sender.FDown && FDown) {
    FDown = false;
    FState = bsUp;
    if (QAction* action = Action(); action != nullptr && action->isCheckable())
      action->setChecked(false);
    update();
  }
  FAllowAllUp = sender.FAllowAllUp;
}

void TGraphicSpeedButton::SetLayout(TButtonLayout value) {
  if (value == FLayout) return;
  FLayout = value;
  update();
}

void TGraphicSpeedButton::SetSpacing(int value) {
  if (value == FSpacing) return;
  FSpacing = value;
  update();
}

void TGraphicSpeedButton::SetMargin(int value) {
  // -1 is the lowest accepted margin; anything below it is ignored.
  if (value == FMargin || value < -1) return;
  FMargin = value;
  update();
}

void TGraphicSpeedButton::SetTransparent(bool value) {
  FTransparent = value;
  setAutoFillBackground(!value);
  setAttribute(Qt::WA_OpaquePaintEvent, !value);
  update();
}

void TGraphicSpeedButton::SetFlat(bool value) {
  if (value == FFlat) return;
  FFlat = value;
  update();
}

// The previous mnemonic is released before the new one is grabbed; a caption with no mnemonic
// leaves mnemonic_id_ at 0, e.g. "&Open" grabs Alt+O and "Open" grabs nothing.
void TGraphicSpeedButton::SetCaption(const QString& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  if (mnemonic_id_ != 0) releaseShortcut(mnemonic_id_);
  mnemonic_id_ = 0;
  const QKeySequence mnemonic = QKeySequence::mnemonic(caption);
  if (!mnemonic.isEmpty()) mnemonic_id_ = grabShortcut(mnemonic);
  update();
}

QAction* TGraphicSpeedButton::Action() const {
  return action_link_ ? action_link_->Action() : nullptr;
}

void TGraphicSpeedButton::SetAction(QAction* action) {
  delete action_link_;
  action_link_ = nullptr;
  if (action != nullptr) {
    action_link_ = new TGraphicSpeedButtonActionLink(this, action);
    action_link_->Update(true);
  }
}

// Listeners to clicked() run before the action triggers.
void TGraphicSpeedButton::Click() {
  emit clicked();
  if (QAction* action = Action()) action->trigger();
}

void TGraphicSpeedButton::SetMouseInControl(bool value) {
  if (value == FMouseInControl) return;
  FMouseInControl = value;
  if (FFlat) update();
}

void TGraphicSpeedButton::UpdateTracking(const QPoint& local_pos) {
  // Hover tracking matters only for flat, enabled buttons, since only they redraw on hover.
  if (!FFlat || !isEnabled()) return;
  SetMouseInControl(rect().contains(local_pos));
}

bool TGraphicSpeedButton::event(QEvent* event) {
  if (event->type() == QEvent::Shortcut) {
    auto* shortcut = static_cast<QShortcutEvent*>(event);
    // Id 0 means no mnemonic was grabbed. A matching shortcut is consumed even when the button is
    // hidden or disabled; it just does not click.
    if (shortcut->shortcutId() == mnemonic_id_ && mnemonic_id_ != 0) {
      if (isEnabled() && isVisible() && parentWidget() != nullptr && parentWidget()->isVisible())
        Click();
      return true;
    }
  }
  return QWidget::event(event);
}

void TGraphicSpeedButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !isEnabled()) {
    QWidget::mousePressEvent(event);
    return;
  }
  // A button that is already down keeps its exclusive look; only an up button shows as pressed.
  if (!FDown) {
    FState = bsDown;
    update();
  }
  FDragging = true;
}

void TGraphicSpeedButton::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (FDragging) {
    // While the mouse is held, the look follows the pointer: an up button dragged outside shows
    // bsUp, and moved back inside shows bsDown.
    TButtonState state = FDown ? bsExclusive : bsUp;
    if (rect().contains(pos)) state = FDown ? bsExclusive : bsDown;
    if (state != FState) {
      FState = state;
      update();
    }
  } else {
    UpdateTracking(pos);
  }
}

void TGraphicSpeedButton::mouseReleaseEvent(QMouseEvent* event) {
  if (!FDragging || event->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  FDragging = false;
  const QPoint pos = event->position().toPoint();
  const bool inside = rect().contains(pos);
  // An ungrouped button just pops up. A grouped release inside toggles through SetDown, which
  // refuses to release when all-up is off. A release outside restores the resting look.
  if (FGroupIndex == 0) {
    FState = bsUp;
    FMouseInControl = false;
    update();
  } else if (inside) {
    SetDown(!FDown);
    if (FDown) repaint();
  } else {
    FState = FDown ? bsExclusive : bsUp;
    repaint();
  }
  // Any release inside clicks, even when SetDown refused, so clicking a group's down button still
  // fires clicked().
  if (inside) Click();
  UpdateTracking(pos);
}

void TGraphicSpeedButton::mouseDoubleClickEvent(QMouseEvent* event) {
  // A double click is handled as a press, and doubleClicked() fires only if the button is down
  // afterwards.
  mousePressEvent(event);
  if (FDown) emit doubleClicked();
}

void TGraphicSpeedButton::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (isEnabled()) SetMouseInControl(true);
}

void TGraphicSpeedButton::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  SetMouseInControl(false);
}

void TGraphicSpeedButton::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  switch (event->type()) {
    case QEvent::EnabledChange:
      // Disabling clears the hover flag so a re-enabled flat button does not come back
      // highlighted.
      if (!isEnabled()) SetMouseInControl(false);
      update();
      break;
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
      update();
      break;
    default:
      break;
  }
}

void TGraphicSpeedButton::paintEvent(QPaintEvent*) {
  // The state is settled at paint time: disabling cancels a drag, and re-enabling restores
  // bsExclusive for a grouped down button, otherwise bsUp.
  if (!isEnabled()) {
    FState = bsDisabled;
    FDragging = false;
  } else if (FState == bsDisabled) {
    FState = (FDown && FGroupIndex != 0) ? bsExclusive : bsUp;
  }
  const bool pressed = FState == bsDown || FState == bsExclusive;

  QPainter painter(this);
  QStyle* st = style();
  // A flat button draws a panel only when pressed or hovered; otherwise only its content, over a
  // filled background when not transparent.
  if (FFlat) {
    if (!FTransparent) painter.fillRect(rect(), palette().button());
    if (pressed || (FMouseInControl && isEnabled())) {
      QStyleOptionToolButton option;
      option.initFrom(this);
      option.state |= QStyle::State_AutoRaise;
      option.state |= pressed ? QStyle::State_Sunken : QStyle::State_Raised;
      if (FState == bsExclusive) option.state |= QStyle::State_On;
      if (FMouseInControl) option.state |= QStyle::State_MouseOver;
      st->drawPrimitive(QStyle::PE_PanelButtonTool, &option, &painter, this);
    }
  } else {
    QStyleOptionButton option;
    option.initFrom(this);
    option.state |= pressed ? QStyle::State_Sunken : QStyle::State_Raised;
    if (FState == bsExclusive) option.state |= QStyle::State_On;
    // Hover comes from the button's own flag, not from what initFrom copied.
    if (!FMouseInControl) option.state &= ~QStyle::State_MouseOver;
    st->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
  }
  // A hovered flat button skips the pattern so its raised panel shows plainly.
  if (FState == bsExclusive && (!FFlat || !FMouseInControl)) {
    // The checked pattern marks a button that stays down.
    painter.fillRect(rect().adjusted(2, 2, -2, -2),
                     QBrush(palette().color(QPalette::Light), Qt::Dense4Pattern));
  }

  ButtonContent c;
  // A 2-pixel inset on every side: a 22x23 button gets an 18x19 area at (2,2).
  c.area = rect().adjusted(2, 2, -2, -2);
  c.glyph = Glyph();
  c.caption = caption_;
  c.layout = FLayout;
  c.margin = FMargin;
  c.spacing = FSpacing;
  c.enabled = isEnabled();
  // A pressed button moves picture and caption 1 pixel down and right.
  if (pressed) c.glyph_shift = c.caption_shift = QPoint(1, 1);
  if (FFlat && pressed) c.caption_color = palette().color(QPalette::HighlightedText);
  last_placement_ = DrawButtonContent(painter, *this, c);
}

}  // namespace varo::gui
