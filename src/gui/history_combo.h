#pragma once
// The message history list: a drop-down list that tells when it opens and
// closes, which the Cancel button relies on while the list is dropped down.
#include <QComboBox>

namespace varo::gui {

class HistoryComboBox : public QComboBox {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;
  void showPopup() override;
  void hidePopup() override;
  bool DroppedDown() const { return dropped_; }

 signals:
  void DropDown();
  void CloseUp();

 private:
  bool dropped_ = false;
};

}  // namespace varo::gui
