#pragma once
// The message history list: a drop-down list that tells when its list really
// opens and closes, which the Cancel button relies on while the list is down.
// Qt opens no list for an empty history, and closes it on its own (a click
// elsewhere, the window losing the focus), so both follow the list's window.
#include <QComboBox>

namespace varo::gui {

class HistoryComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit HistoryComboBox(QWidget* parent = nullptr);
  bool DroppedDown() const { return dropped_; }

 signals:
  void DropDown();
  void CloseUp();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* list_window_ = nullptr;
  bool dropped_ = false;
};

}  // namespace varo::gui
