// A button that shows and runs an action.
#include "gui/action_link.h"

#include <QAbstractButton>
#include <QAction>

namespace varo::gui {

ActionLink::ActionLink(QAbstractButton* button, QAction* action, bool copyCaption)
    : QObject(button), button_(button), copyCaption_(copyCaption) {
  connect(button_, &QAbstractButton::clicked, this, [this] {
    if (action_ && action_->isEnabled()) action_->trigger();
  });
  SetAction(action);
}

void ActionLink::SetAction(QAction* action) {
  if (changed_) disconnect(changed_);
  action_ = action;
  if (action_) changed_ = connect(action_, &QAction::changed, this, [this] { Sync(); });
  Sync();
}

void ActionLink::Sync() {
  if (!action_) return;
  button_->setEnabled(action_->isEnabled());
  if (copyCaption_) button_->setText(action_->text());
  // The action's hint, when it has one (a QAction's tool tip falls back to its text).
  button_->setToolTip(action_->property(kHintProperty).toString());
}

}  // namespace varo::gui
