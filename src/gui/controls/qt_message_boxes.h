#pragma once
// The program's message boxes shown with QMessageBox.
#include "app/message_box.h"

class QWidget;

namespace varo::gui {

class QtMessageBoxes : public MessageBoxes {
 public:
  // Boxes open over `parent`, or over the active window when it is null.
  explicit QtMessageBoxes(QWidget* parent = nullptr) : parent_(parent) {}
  BoxAnswer ShowBox(const std::string& text, const std::string& caption, BoxIcon icon,
                    BoxButtons buttons) override;

 private:
  QWidget* parent_;
};

// The boxes a widget uses when nobody handed it others.
MessageBoxes& DefaultMessageBoxes();

}  // namespace varo::gui
