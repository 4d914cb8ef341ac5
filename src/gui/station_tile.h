#pragma once
// One slot of the station view, large enough to read from a metre away: its
// name, its state in words and colour, the progress of an update, the serial
// number of a PASS or the reason of a FAIL, "remove device" while a result
// waits for the device to go, and the slot's PASS and FAIL counts this shift.
#include <QFrame>

#include "station/station_slot.h"

class QLabel;
class QProgressBar;

namespace varo::gui {

class SlotTile : public QFrame {
  Q_OBJECT

 public:
  explicit SlotTile(const QString& slot, QWidget* parent = nullptr);

  void Show(const SlotStatus& status);
  void Count(SlotState result);  // a PASS or FAIL more

  // What the tile shows, in words (for a test, as a person reads it).
  QString StateText() const;
  QString DetailText() const;     // as shown: wrapped, then elided
  QString DetailToolTip() const;  // the whole detail when the tile shows less
  int DetailWidth() const;        // the width a detail line may take
  const QFont& DetailFont() const;
  QString RemoveText() const;
  QString CountsText() const;
  QColor Colour() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FitDetail();

  QString detail_full_;
  QLabel* name_;
  QLabel* counts_;
  QLabel* state_;
  QLabel* detail_;
  QLabel* remove_;
  QProgressBar* progress_;
  int pass_ = 0;
  int fail_ = 0;
};

// The text in lines of at most `width` pixels in `font`, broken at words; past
// `maxLines` the last line ends with an ellipsis.
QString WrapThenElide(const QString& text, const QFont& font, int width, int maxLines);

// The tile's words for a state ("empty", "checking", "updating", "numbering",
// "PASS", "FAIL") and its colour.
QString SlotStateText(SlotState state);
QColor SlotStateColour(SlotState state);

}  // namespace varo::gui
