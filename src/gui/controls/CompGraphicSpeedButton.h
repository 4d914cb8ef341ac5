#pragma once
// Push and speed buttons that show one of three pictures by state: up,
// down (pressed) and disabled, drawn as stored, next to an optional caption.
#include <cstdint>

#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "gui/controls/glyph_layout.h"

class QAction;
class QShortcut;

namespace varo::gui {

enum TBitBtnKind {
  bkCustom, bkOK, bkCancel, bkHelp, bkYes, bkNo, bkClose, bkAbort, bkRetry, bkIgnore, bkAll
};

// Results a button hands to its dialog (QDialog::done).
enum TModalResult : int {
  mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6,
  mrNo = 7, mrAll = 8
};

// Automatic and new use the themed look; the classic one moves caption and
// picture together when pressed.
enum TButtonStyle { bsAutoDetect, bsWin31, bsNew };

enum TButtonState { bsUp, bsDisabled, bsDown, bsExclusive };

class TGraphicBitBtn;
class TGraphicSpeedButton;

// Keeps a button in step with its action: caption, hint, enabled state and,
// for speed buttons, checked state, group and image.
class TGraphicBitBtnActionLink : public QObject {
 public:
  TGraphicBitBtnActionLink(TGraphicBitBtn* client, QAction* action);
  QAction* Action() const { return action_; }

 protected:
  void Update();
  TGraphicBitBtn* FClient;
  std::int32_t FImageIndex = -1;

 private:
  QPointer<QAction> action_;
};

class TGraphicSpeedButtonActionLink : public QObject {
 public:
  TGraphicSpeedButtonActionLink(TGraphicSpeedButton* client, QAction* action);
  QAction* Action() const { return action_; }
  // Applies the action to the button; `defaults` also forces the group index.
  void Update(bool defaults);

 protected:
  TGraphicSpeedButton* FClient;
  std::int32_t FImageIndex = -1;

 private:
  QPointer<QAction> action_;
  qint64 icon_key_ = 0;
};

// The name of the QAction property that carries a speed button group.
inline constexpr char kActionGroupIndexProperty[] = "GroupIndex";

class TGraphicBitBtn : public QPushButton {
  Q_OBJECT

 public:
  explicit TGraphicBitBtn(QWidget* parent = nullptr);
  ~TGraphicBitBtn() override;

  const QPixmap& GlyphUp() const { return FGlyphUp; }
  const QPixmap& GlyphDown() const { return FGlyphDown; }
  const QPixmap& GlyphDisabled() const { return FGlyphDisabled; }
  void SetGlyphUp(const QPixmap& glyph);
  void SetGlyphDown(const QPixmap& glyph);
  void SetGlyphDisabled(const QPixmap& glyph);
  // The picture for the current state.
  const QPixmap& Glyph() const;

  TBitBtnKind Kind() const;
  void SetKind(TBitBtnKind kind);
  bool Default() const { return isDefault(); }
  void SetDefault(bool value) { setDefault(value); }
  bool Cancel() const { return cancel_ != nullptr; }
  void SetCancel(bool value);
  int ModalResult() const { return modal_result_; }
  void SetModalResult(int value) { modal_result_ = value; }

  TButtonLayout Layout() const { return FLayout; }
  void SetLayout(TButtonLayout value);
  int Spacing() const { return FSpacing; }
  void SetSpacing(int value);
  int Margin() const { return FMargin; }
  void SetMargin(int value);
  TButtonStyle Style() const { return FStyle; }
  void SetStyle(TButtonStyle value);
  bool NoFocus() const { return FNoFocus; }
  void SetNoFocus(bool value);

  QString Caption() const { return text(); }
  void SetCaption(const QString& caption) { setText(caption); }

  QAction* Action() const;
  void SetAction(QAction* action);

  // The button's own click: help, close or the ordinary click.
  void Click();

  // Where the last paint put picture and caption.
  GlyphPlacement LastPlacement() const { return last_placement_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void SetGlyph(QPixmap& target, const QPixmap& glyph);

  TButtonStyle FStyle = bsAutoDetect;
  TBitBtnKind FKind = bkCustom;
  TButtonLayout FLayout = blGlyphLeft;
  int FSpacing = 4;
  int FMargin = -1;
  bool IsFocused = false;
  bool FMouseInControl = false;
  QPixmap FGlyphDown;
  QPixmap FGlyphUp;
  QPixmap FGlyphDisabled;
  bool IsDown = false;
  bool FNoFocus = false;

  int modal_result_ = mrNone;
  QShortcut* cancel_ = nullptr;
  TGraphicBitBtnActionLink* action_link_ = nullptr;
  GlyphPlacement last_placement_;
};

class TGraphicSpeedButton : public QWidget {
  Q_OBJECT

 public:
  explicit TGraphicSpeedButton(QWidget* parent = nullptr);
  ~TGraphicSpeedButton() override;

  const QPixmap& GlyphUp() const { return FGlyphUp; }
  const QPixmap& GlyphDown() const { return FGlyphDown; }
  const QPixmap& GlyphDisabled() const { return FGlyphDisabled; }
  void SetGlyphUp(const QPixmap& glyph);
  void SetGlyphDown(const QPixmap& glyph);
  void SetGlyphDisabled(const QPixmap& glyph);
  const QPixmap& Glyph() const;

  int GroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(int value);
  bool Down() const { return FDown; }
  void SetDown(bool value);
  bool AllowAllUp() const { return FAllowAllUp; }
  void SetAllowAllUp(bool value);
  TButtonLayout Layout() const { return FLayout; }
  void SetLayout(TButtonLayout value);
  int Spacing() const { return FSpacing; }
  void SetSpacing(int value);
  int Margin() const { return FMargin; }
  void SetMargin(int value);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool value);
  bool Flat() const { return FFlat; }
  void SetFlat(bool value);
  TButtonState State() const { return FState; }
  bool MouseInControl() const { return FMouseInControl; }

  QString Caption() const { return caption_; }
  void SetCaption(const QString& caption);

  QAction* Action() const;
  void SetAction(QAction* action);

  // Fires clicked() and runs the action.
  void Click();

  GlyphPlacement LastPlacement() const { return last_placement_; }

 signals:
  void clicked();
  void doubleClicked();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  friend class TGraphicSpeedButtonActionLink;
  void SetGlyph(QPixmap& target, const QPixmap& glyph);
  // Tells the other buttons of the group that this one went down.
  void UpdateExclusive();
  void ButtonPressed(const TGraphicSpeedButton& sender);
  void UpdateTracking(const QPoint& local_pos);
  void SetMouseInControl(bool value);

  int FGroupIndex = 0;
  bool FDown = false;
  bool FDragging = false;
  bool FAllowAllUp = false;
  TButtonLayout FLayout = blGlyphLeft;
  int FSpacing = 4;
  bool FTransparent = true;
  int FMargin = -1;
  bool FFlat = false;
  bool FMouseInControl = false;
  QPixmap FGlyphUp;
  QPixmap FGlyphDisabled;
  QPixmap FGlyphDown;
  TButtonState FState = bsUp;

  QString caption_;
  int mnemonic_id_ = 0;
  TGraphicSpeedButtonActionLink* action_link_ = nullptr;
  GlyphPlacement last_placement_;
};

}  // namespace varo::gui
