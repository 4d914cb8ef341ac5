#pragma once
// An up-down pair bound to one TFloatEdit: each click steps the edit by its
// normal increment and puts the focus into it.
#include <QPointer>
#include <QWidget>
#include <cstdint>

class QToolButton;

namespace varo::gui {

class TFloatEdit;

class TFloatUpDown : public QWidget {
  Q_OBJECT

 public:
  explicit TFloatUpDown(QWidget* parent = nullptr);
  ~TFloatUpDown() override;

  TFloatEdit* AssociateFL() const;
  // Binds the edit (placing the up-down beside it) keeping the edit's value.
  void SetAssociateFL(TFloatEdit* edit);

  Qt::Orientation Orientation() const { return orientation_; }
  void SetOrientation(Qt::Orientation value);

  // A click proposes a new position; the edit takes the step and the
  // up-down's own position never changes (always false).
  bool CanChange(std::int16_t aNewValue, std::int16_t aDelta);

  QToolButton* UpButton() const { return up_; }
  QToolButton* DownButton() const { return down_; }

 private:
  void Arrange();

  QPointer<TFloatEdit> FAssociate1;
  std::int16_t FNewValue = 0;
  std::int16_t FNewValueDelta = 0;

  Qt::Orientation orientation_ = Qt::Vertical;
  QToolButton* up_ = nullptr;
  QToolButton* down_ = nullptr;
};

}  // namespace varo::gui
