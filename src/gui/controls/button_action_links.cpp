// Action links: a three-glyph button follows its QAction.
#include <QAction>
#include <QPainter>

#include "gui/controls/CompGraphicSpeedButton.h"

namespace varo::gui {

namespace {

// The icon drawn into a picture of its own size on a clear background.
QPixmap IconPicture(const QIcon& icon) {
  // The first reported size is used, or 16x16 when the icon lists none.
  const QList<QSize> sizes = icon.availableSizes();
  const QSize size = sizes.isEmpty() ? QSize(16, 16) : sizes.front();
  QPixmap picture(size);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  icon.paint(&painter, QRect(QPoint(0, 0), size));
  return picture;
}

}  // namespace

// Parented to the button, the link is destroyed with it; action_ is a QPointer, so Update does
// nothing once the action is gone.
TGraphicBitBtnActionLink::TGraphicBitBtnActionLink(TGraphicBitBtn* client, QAction* action)
    : QObject(client), FClient(client), action_(action) {
  connect(action, &QAction::changed, this, [this] { Update(); });
  connect(action, &QAction::enabledChanged, this, [this] { Update(); });
  // The bit-button link applies the action at once; the speed-button link waits for SetAction to
  // call Update(true).
  Update();
}

void TGraphicBitBtnActionLink::Update() {
  if (!action_) return;
  FClient->setText(action_->text());
  FClient->setToolTip(action_->toolTip());
  FClient->setEnabled(action_->isEnabled());
}

TGraphicSpeedButtonActionLink::TGraphicSpeedButtonActionLink(TGraphicSpeedButton* client,
                                                             QAction* action)
    : QObject(client), FClient(client), action_(action) {
  // Action signals pass defaults as false, so a button already in a group keeps its index.
  connect(action, &QAction::changed, this, [this] { Update(false); });
  connect(action, &QAction::enabledChanged, this, [this] { Update(false); });
  connect(action, &QAction::toggled, this, [this] { Update(false); });
}

void TGraphicSpeedButtonActionLink::Update(bool defaults) {
  if (!action_) return;
  FClient->SetCaption(action_->text());
  FClient->setToolTip(action_->toolTip());
  FClient->setEnabled(action_->isEnabled());

  const QVariant group = action_->property(kActionGroupIndexProperty);
  if (group.isValid()) {
    const int index = group.toInt();
    // E.g. a button in group 3 and an action property of 5: Update(true) sets 5, and later
    // Update(false) calls keep 3.
    if (defaults || FClient->GroupIndex() == 0) FClient->SetGroupIndex(index);
  }
  // Only a button that may be released follows the action's check mark.
  if (action_->isCheckable() && FClient->GroupIndex() != 0 && FClient->AllowAllUp())
    FClient->SetDown(action_->isChecked());

  const QIcon icon = action_->icon();
  // The cache key tells whether the icon changed; a null icon sets the index to -1 but leaves the
  // current up glyph in place.
  const qint64 key = icon.isNull() ? 0 : icon.cacheKey();
  if (key != icon_key_) {
    icon_key_ = key;
    FImageIndex = icon.isNull() ? -1 : 0;
    if (!icon.isNull()) FClient->SetGlyphUp(IconPicture(icon));
  }
}

}  // namespace varo::gui
