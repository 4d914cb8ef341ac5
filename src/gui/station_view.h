#pragma once
// The window's station mode: the slots to watch, whether each device gets the
// serial log's next number, Start/Stop, and one large tile per slot. Closing
// it lets running updates end as Cancel ends them and tells the shift's totals.
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/message_box.h"
#include "app/serial_run.h"
#include "station/station.h"

class QCheckBox;
class QTimer;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace varo::gui {

class SlotTile;

class StationView : public QWidget {
  Q_OBJECT

 public:
  // `base` holds the serial log's options and the record, which the view
  // shows to change; the slots and the serial switch come from the view (and
  // its settings).
  StationView(PackageRef pkg, StationSetup base, QWidget* parent = nullptr);
  ~StationView() override;

  QLineEdit* EditSlots;
  QCheckBox* CheckSerial;
  // What `varo station` takes too: the serial log (--log, --create-log),
  // renumbering (--renumber) and the record (--record); they start from `base`.
  QLineEdit* EditLog;
  QCheckBox* CheckCreateLog;
  QCheckBox* CheckRenumber;
  QLineEdit* EditRecord;
  QPushButton* BtnStart;  // "Start" / "Stop"
  QLabel* LabelTotals;
  QLabel* LabelSignature;  // the package's signature, as the information window says it
  // While the station runs: the patterns that match no port (hidden when every one does).
  QLabel* LabelUnmatched;

  SlotTile* Tile(const QString& slot) const;
  bool Running() const { return station_ != nullptr; }
  StationTotals Totals() const { return totals_; }

  // The boxes the view asks its questions in (the log to create); by default
  // the platform's, or answered with their defaults where nobody sees them.
  void SetBoxes(MessageBoxes& boxes) { boxes_ = &boxes; }

  // As the button does.
  void StartStation();
  void StopStation();

 signals:
  // A line for the main window's history.
  void HistoryLine(const QString& text);
  // Every change shown (tests wait on it).
  void Changed();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void OnStatus(const SlotStatus& status, bool state_changed);
  void PlaceTiles();
  void ShowTotals();
  std::vector<QWidget*> SetupFields() const;  // fixed while the station runs
  // Whether the station may start with its serial log: a missing one is
  // offered for creation (the setup then creates it).
  bool SettleLog(StationSetup& setup);
  void ShowUnmatched();

  PackageRef package_;  // the one it was opened with, whatever the window loads next
  StationSetup base_;
  std::unique_ptr<Station> station_;
  QGridLayout* tiles_layout_;
  std::map<QString, SlotTile*> tiles_;
  // Where the tiles stand: slots named one by one in the order given, then
  // those a pattern found, as they came.
  std::vector<QString> order_;
  StationTotals totals_;
  std::unique_ptr<MessageBoxes> own_boxes_;
  MessageBoxes* boxes_;
  QTimer* pattern_timer_;
  std::vector<std::string> patterns_;  // of the running station
};

// Opens the station view over the window's package (kept as it is) with the window's serial
// log options (/SF, /SP), its history lines going to `history`; starts at
// once when asked and slots are set.
StationView* OpenStationView(QWidget* parent, PackageRef pkg, const SerialRunState& serial,
                             const std::function<void(const QString&)>& history, bool start);

}  // namespace varo::gui
