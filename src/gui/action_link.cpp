// A button that shows and runs an action.
#include "gui/action_link.h"

#include <QAbstractButton>
#include <QAction>

#include "gui/controls/CompGraphicSpeedButton.h"

namespace varo::gui {

ActionLink::ActionLink(QAbstractButton* button, QAction* action, bool copyCaption)
    : QObject(button), button_(button) {
  if (copyCaption) set_caption_ = [button](const QString& text) { button->setText(text); };
  connect(button, &QAbstractButton::clicked, this, [this] { Run(); });
  SetAction(action);
}

ActionLink::ActionLink(TGraphicSpeedButton* button, QAction* action) : QObject(button), button_(button) {
  connect(button, &TGraphicSpeedButton::clicked, this, [this] { Run(); });
  SetAction(action);
}

void ActionLink::Run() {
  if (action_ && action_->isEnabled()) action_->trigger();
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
  if (set_caption_) set_caption_(action_->text());
  // The action's hint, when it has one (a QAction's tool tip falls back to its text).
  button_->setToolTip(action_->property(kHintProperty).toString());
}

}  // namespace varo::gui
