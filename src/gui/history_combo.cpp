// The message history list with its drop-down and close-up signals.
#include "gui/history_combo.h"

#include <QAbstractItemView>
#include <QEvent>

namespace varo::gui {

HistoryComboBox::HistoryComboBox(QWidget* parent) : QComboBox(parent) {
  // The view sits in the popup window Qt shows and hides as the list.
  list_window_ = view()->window();
  list_window_->installEventFilter(this);
}

bool HistoryComboBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_window_) {
    if (event->type() == QEvent::Show && !dropped_) {
      dropped_ = true;
      emit DropDown();
    } else if (event->type() == QEvent::Hide && dropped_) {
      dropped_ = false;
      emit CloseUp();
    }
  }
  return QComboBox::eventFilter(watched, event);
}

}  // namespace varo::gui
