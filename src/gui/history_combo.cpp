// The message history list with its drop-down and close-up signals.
#include "gui/history_combo.h"

namespace varo::gui {

void HistoryComboBox::showPopup() {
  dropped_ = true;
  emit DropDown();
  QComboBox::showPopup();
}

void HistoryComboBox::hidePopup() {
  QComboBox::hidePopup();
  if (!dropped_) return;
  dropped_ = false;
  emit CloseUp();
}

}  // namespace varo::gui
