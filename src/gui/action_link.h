#pragma once
// Ties a button to an action: the button runs the action, follows its enabled
// state and hint and, unless told otherwise, its caption. The action may be
// swapped (the detect button switches between start and cancel).
#include <QObject>
#include <QPointer>

class QAbstractButton;
class QAction;

namespace varo::gui {

// The dynamic property of an action that holds its hint.
inline constexpr const char* kHintProperty = "hint";

class ActionLink : public QObject {
 public:
  // copyCaption false: the button keeps its own caption (glyph-only buttons).
  ActionLink(QAbstractButton* button, QAction* action, bool copyCaption = true);
  void SetAction(QAction* action);
  QAction* Action() const { return action_; }

 private:
  void Sync();
  QAbstractButton* button_;
  QPointer<QAction> action_;
  bool copyCaption_;
  QMetaObject::Connection changed_;
};

}  // namespace varo::gui
