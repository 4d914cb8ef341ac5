#pragma once
// Ties a button to an action: the button runs the action, follows its enabled
// state and hint and, unless told otherwise, its caption. The action may be
// swapped (the detect button switches between start and cancel).
#include <QObject>
#include <QPointer>

#include <functional>

class QAbstractButton;
class QAction;
class QWidget;

namespace varo::gui {

class TGraphicSpeedButton;

// The dynamic property of an action that holds its hint.
inline constexpr const char* kHintProperty = "hint";

class ActionLink : public QObject {
 public:
  // copyCaption false: the button keeps its own caption.
  ActionLink(QAbstractButton* button, QAction* action, bool copyCaption = true);
  // Speed buttons keep their own caption (a blank for the glyph-only ones).
  ActionLink(TGraphicSpeedButton* button, QAction* action);
  void SetAction(QAction* action);
  QAction* Action() const { return action_; }

 private:
  void Run();
  void Sync();
  QWidget* button_;
  std::function<void(const QString&)> set_caption_;  // empty: the caption stays
  QPointer<QAction> action_;
  QMetaObject::Connection changed_;
};

}  // namespace varo::gui
