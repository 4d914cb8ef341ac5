// TGraphicBitBtn: the owner-drawn push button with kinds and three pictures.
#include <QAction>
#include <QDialog>
#include <QShortcut>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QWhatsThis>

#include "gui/controls/CompGraphicSpeedButton.h"
#include "gui/controls/button_painting.h"

namespace varo::gui {

namespace {

struct KindDefaults {
  bool is_default;
  bool is_cancel;
  int modal_result;
};

// bkCustom, bkHelp and bkClose, and any value outside the switch, come out as neither default nor
// cancel, with mrNone.
KindDefaults DefaultsOf(TBitBtnKind kind) {
  switch (kind) {
    case bkOK: return {true, false, mrOk};
    case bkCancel: return {false, true, mrCancel};
    case bkYes: return {true, false, mrYes};
    case bkNo: return {false, true, mrNo};
    case bkAbort: return {false, false, mrAbort};
    case bkRetry: return {false, false, mrRetry};
    case bkIgnore: return {false, false, mrIgnore};
    case bkAll: return {false, false, mrAll};
    case bkCustom:
    case bkHelp:
    case bkClose: break;
  }
  return {false, false, mrNone};
}

}  // namespace

// Every click, from the mouse, the keyboard or the Esc shortcut, goes through Click; the hover
// attribute lets the style see the mouse over the button.
TGraphicBitBtn::TGraphicBitBtn(QWidget* parent) : QPushButton(parent) {
  setAttribute(Qt::WA_Hover);
  connect(this, &QAbstractButton::clicked, this, &TGraphicBitBtn::Click);
}

TGraphicBitBtn::~TGraphicBitBtn() = default;

void TGraphicBitBtn::SetGlyph(QPixmap& target, const QPixmap& glyph) {
  target = glyph;
  update();
}

void TGraphicBitBtn::SetGlyphUp(const QPixmap& glyph) { SetGlyph(FGlyphUp, glyph); }
void TGraphicBitBtn::SetGlyphDown(const QPixmap& glyph) { SetGlyph(FGlyphDown, glyph); }
void TGraphicBitBtn::SetGlyphDisabled(const QPixmap& glyph) { SetGlyph(FGlyphDisabled, glyph); }

// Disabled wins over pressed; paintEvent assigns IsDown before it calls this.
const QPixmap& TGraphicBitBtn::Glyph() const {
  if (!isEnabled()) return FGlyphDisabled;
  if (IsDown) return FGlyphDown;
  return FGlyphUp;
}

// A kind reads back as bkCustom once Default, Cancel or the modal result differs from what SetKind
// gave it, e.g. bkOK after SetDefault(false); FKind itself is kept.
TBitBtnKind TGraphicBitBtn::Kind() const {
  if (FKind == bkCustom) return bkCustom;
  const KindDefaults expected = DefaultsOf(FKind);
  if (expected.is_default != Default() || expected.is_cancel != Cancel() ||
      expected.modal_result != modal_result_)
    return bkCustom;
  return FKind;
}

void TGraphicBitBtn::SetKind(TBitBtnKind kind) {
  // bkCustom keeps the current Default, Cancel and modal result; every other kind overwrites all
  // three.
  if (kind != bkCustom) {
    const KindDefaults d = DefaultsOf(kind);
    SetDefault(d.is_default);
    SetCancel(d.is_cancel);
    modal_result_ = d.modal_result;
  }
  FKind = kind;
}

void TGraphicBitBtn::SetCancel(bool value) {
  if (value == Cancel()) return;
  if (!value) {
    delete cancel_;
    cancel_ = nullptr;
    return;
  }
  // Esc anywhere in the window presses the cancel button, as long as it
  // could take the focus (shown and enabled).
  cancel_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  cancel_->setContext(Qt::WindowShortcut);
  connect(cancel_, &QShortcut::activated, this, [this] {
    // Esc does nothing while the button is disabled or hidden.
    if (isEnabled() && isVisible()) click();
  });
}

void TGraphicBitBtn::SetLayout(TButtonLayout value) {
  if (value == FLayout) return;
  FLayout = value;
  update();
}

void TGraphicBitBtn::SetSpacing(int value) {
  if (value == FSpacing) return;
  FSpacing = value;
  update();
}

void TGraphicBitBtn::SetMargin(int value) {
  // Values below -1 are ignored; -1 lets the layout work the margin out.
  if (value == FMargin || value < -1) return;
  FMargin = value;
  update();
}

void TGraphicBitBtn::SetStyle(TButtonStyle value) {
  if (value == FStyle) return;
  FStyle = value;
  update();
}

void TGraphicBitBtn::SetNoFocus(bool value) {
  FNoFocus = value;
  setFocusPolicy(value ? Qt::NoFocus : Qt::StrongFocus);
  // Focus already held is dropped too, so a button made NoFocus while focused does not keep it.
  if (value && hasFocus()) clearFocus();
  update();
}

QAction* TGraphicBitBtn::Action() const { return action_link_ ? action_link_->Action() : nullptr; }

void TGraphicBitBtn::SetAction(QAction* action) {
  // The button owns its link: the old one is deleted on every call, and a null action leaves none.
  delete action_link_;
  action_link_ = action ? new TGraphicBitBtnActionLink(this, action) : nullptr;
}

void TGraphicBitBtn::Click() {
  const TBitBtnKind kind = Kind();
  if (kind == bkHelp) {
    // Help: the nearest widget with What's This text, from the button upward, shows it below the
    // button's left corner; with none found the click goes on like any other.
    for (QWidget* w = this; w != nullptr; w = w->parentWidget()) {
      if (!w->whatsThis().isEmpty()) {
        QWhatsThis::showText(mapToGlobal(rect().bottomLeft()), w->whatsThis(), this);
        return;
      }
    }
  } else if (kind == bkClose) {
    // Close ends here: no modal result or action runs.
    window()->close();
    return;
  }
  if (modal_result_ != mrNone) {
    // A modal result ends the window only when it is a QDialog; the action, if any, still fires
    // after it.
    if (auto* dialog = qobject_cast<QDialog*>(window())) dialog->done(modal_result_);
  }
  if (QAction* action = Action()) action->trigger();
}

void TGraphicBitBtn::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  // Text and icon are cleared so the style paints only the frame; DrawButtonContent draws the
  // content afterwards.
  option.text.clear();
  option.icon = QIcon();
  // A checked button looks pressed too; this has to come before Glyph() below, which reads it.
  IsDown = isDown() || isChecked();
  const bool focused = hasFocus() && !FNoFocus;
  // A default button counts as focused in IsFocused but gets no focus rectangle.
  IsFocused = focused || isDefault();
  // The hover flag is set or cleared outright, whatever initStyleOption put there; bsWin31 never
  // shows hover.
  if (FMouseInControl && FStyle != bsWin31)
    option.state |= QStyle::State_MouseOver;
  else
    option.state &= ~QStyle::State_MouseOver;
  // A NoFocus button never gets the style's focus look, even while it holds focus.
  if (!focused) option.state &= ~QStyle::State_HasFocus;
  painter.drawControl(QStyle::CE_PushButtonBevel, option);

  const QRect content = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
  ButtonContent c;
  c.area = content;
  c.glyph = Glyph();
  c.caption = text();
  c.layout = FLayout;
  c.margin = FMargin;
  c.spacing = FSpacing;
  c.enabled = isEnabled();
  if (IsDown) {
    // Pressed, bsWin31 moves picture and caption one pixel right and down; other styles move only
    // the picture one pixel right.
    c.glyph_shift = FStyle == bsWin31 ? QPoint(1, 1) : QPoint(1, 0);
    c.caption_shift = FStyle == bsWin31 ? QPoint(1, 1) : QPoint(0, 0);
  }
  last_placement_ = DrawButtonContent(painter, *this, c);

  if (focused) {
    QStyleOptionFocusRect frame;
    frame.initFrom(this);
    // bsWin31 draws the focus rectangle 4 pixels inside the whole button, other styles around the
    // content area.
    frame.rect = FStyle == bsWin31 ? rect().adjusted(4, 4, -4, -4) : content;
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, frame);
  }
}

void TGraphicBitBtn::enterEvent(QEnterEvent* event) {
  QPushButton::enterEvent(event);
  FMouseInControl = true;
  // Only styles that show hover need a repaint on entering or leaving.
  if (FStyle != bsWin31) update();
}

void TGraphicBitBtn::leaveEvent(QEvent* event) {
  QPushButton::leaveEvent(event);
  FMouseInControl = false;
  if (FStyle != bsWin31) update();
}

void TGraphicBitBtn::focusInEvent(QFocusEvent* event) {
  // A NoFocus button never acts as the focused one, even when focus is forced on it.
  if (FNoFocus) return;
  QPushButton::focusInEvent(event);
}

void TGraphicBitBtn::focusOutEvent(QFocusEvent* event) {
  // Focus-out is skipped the same way, so the base class sees neither half.
  if (FNoFocus) return;
  QPushButton::focusOutEvent(event);
}

}  // namespace varo::gui
