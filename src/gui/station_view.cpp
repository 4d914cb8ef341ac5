// The station view: setup row, tiles, totals.
#include "gui/station_view.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <iostream>

#include "station/station_log.h"
#include "gui/headless_prompts.h"
#include "gui/station_tile.h"

namespace varo::gui {

namespace {

// Where the slots text and the serial switch are kept between sessions; the constructor reads them
// and each start writes them.
constexpr char kSettingsOrg[] = "Korvane";
constexpr char kSettingsApp[] = "VaroLoader";
constexpr char kSlotsKey[] = "StationSlots";
constexpr char kSerialKey[] = "StationSerialNext";
// Four tiles a row: eight slots fill a 1366 x 768 screen in two rows.
constexpr int kTilesPerRow = 4;
constexpr int kTotalsPx = 22;
// How often the view looks again whether its patterns match a port.
constexpr int kPatternLookMs = 1000;
// A missing log, in the view's own terms.
constexpr char kViewMissingLogAdvice[] =
    "tick \"Create the log when missing\" to create it, or name another under \"Serial log:\"";

// A fresh QSettings each call, always over the same organisation and application names.
QSettings Settings() { return QSettings(QString::fromLatin1(kSettingsOrg), QString::fromLatin1(kSettingsApp)); }

// Start-up lines of the station (the record's) into the main window's history.
class HistoryLines : public LoaderUi {
 public:
  // Hands what the Station says while it is being built to the view's history signal; progress
  // values are dropped.
  explicit HistoryLines(StationView& view) : view_(view) {}
  void AddMessage(const std::string& text) override { emit view_.HistoryLine(QString::fromStdString(text)); }
  void SetProgress(double) override {}

 private:
  StationView& view_;
};

}  // namespace

StationView::StationView(PackageRef pkg, StationSetup base, QWidget* parent)
    : QWidget(parent, Qt::Window), package_(std::move(pkg)), base_(std::move(base)) {
  // Where no window can be seen, the questions go to standard error with their default answers;
  // otherwise they are Qt boxes over this view. SetBoxes may later point boxes_ elsewhere, while
  // own_boxes_ keeps these alive.
  if (NobodyCanSeeWindows()) {
    own_boxes_ = std::make_unique<HeadlessPrompts>(std::cerr);
  } else {
    own_boxes_ = std::make_unique<QtWindowPrompts>(this);
  }
  boxes_ = own_boxes_.get();
  setObjectName(QStringLiteral("StationView"));
  setWindowTitle(QStringLiteral("Station mode"));
  EditSlots = new QLineEdit(this);
  EditSlots->setObjectName(QStringLiteral("EditSlots"));
  EditSlots->setPlaceholderText(QStringLiteral("A=/dev/ttyUSB0 B=/dev/ttyUSB1, or /dev/serial/by-path/*usb-0:1.*"));
  CheckSerial = new QCheckBox(QStringLiteral("Serial number: the log's next"), this);
  EditLog = new QLineEdit(QString::fromStdString(base_.serial.log_file), this);
  EditLog->setObjectName(QStringLiteral("EditLog"));
  EditLog->setPlaceholderText(base_.serial.log_dir.empty()
                                  ? QStringLiteral("serial log file")
                                  : QStringLiteral("named after the device in ") +
                                        QString::fromStdString(base_.serial.log_dir));
  CheckCreateLog = new QCheckBox(QStringLiteral("Create the log when missing"), this);
  CheckCreateLog->setChecked(base_.serial.create_log);
  CheckRenumber = new QCheckBox(QStringLiteral("Renumber numbered units"), this);
  CheckRenumber->setToolTip(QStringLiteral("Without it a unit that already holds a serial number keeps it"));
  CheckRenumber->setChecked(base_.serial.renumber);
  EditRecord = new QLineEdit(QString::fromStdString(base_.record), this);
  EditRecord->setObjectName(QStringLiteral("EditRecord"));
  EditRecord->setPlaceholderText(QStringLiteral("the settings' record (a file or a server)"));
  BtnStart = new QPushButton(QStringLiteral("Start"), this);
  LabelTotals = new QLabel(this);
  QFont big = LabelTotals->font();
  big.setPixelSize(kTotalsPx);
  big.setBold(true);
  LabelTotals->setFont(big);

  // The slots text and the serial switch are restored from the last start; the switch is off when
  // it was never saved.
  QSettings settings = Settings();
  EditSlots->setText(settings.value(QString::fromLatin1(kSlotsKey)).toString());
  CheckSerial->setChecked(settings.value(QString::fromLatin1(kSerialKey), false).toBool());

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("Slots:"), this));
  top->addWidget(EditSlots, 1);
  top->addWidget(CheckSerial);
  top->addWidget(BtnStart);
  top->addWidget(LabelTotals);
  LabelSignature = new QLabel(
      QStringLiteral("Package: ") + QString::fromStdString(SignatureText(package_->Signature)), this);
  LabelSignature->setObjectName(QStringLiteral("LabelSignature"));
  LabelUnmatched = new QLabel(this);
  LabelUnmatched->setObjectName(QStringLiteral("LabelUnmatched"));
  LabelUnmatched->setWordWrap(true);
  LabelUnmatched->hide();
  // Created idle: StartStation starts it and StopStation stops it, so the unmatched patterns are
  // looked at again each second only while the station runs.
  pattern_timer_ = new QTimer(this);
  pattern_timer_->setInterval(kPatternLookMs);
  connect(pattern_timer_, &QTimer::timeout, this, [this] { ShowUnmatched(); });
  auto* second = new QHBoxLayout;
  second->addWidget(new QLabel(QStringLiteral("Serial log:"), this));
  second->addWidget(EditLog, 1);
  second->addWidget(CheckCreateLog);
  second->addWidget(CheckRenumber);
  second->addWidget(new QLabel(QStringLiteral("Record:"), this));
  second->addWidget(EditRecord, 1);
  tiles_layout_ = new QGridLayout;
  tiles_layout_->setSpacing(8);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(LabelSignature);
  layout->addLayout(second);
  layout->addWidget(LabelUnmatched);
  layout->addLayout(tiles_layout_, 1);
  // One button: its text and action follow Running(), which is whether a Station exists.
  connect(BtnStart, &QPushButton::clicked, this, [this] { Running() ? StopStation() : StartStation(); });
  ShowTotals();
  resize(1366, 740);
}

// The Station goes in the body, before any member or the QWidget base with its child widgets,
// while the view its hooks call into is still whole.
StationView::~StationView() { station_.reset(); }

SlotTile* StationView::Tile(const QString& slot) const {
  const auto it = tiles_.find(slot);
  return it == tiles_.end() ? nullptr : it->second;
}

// The slots' events come in any order; the tiles keep the order of the slots.
void StationView::PlaceTiles() {
  // n counts only slots that have a tile, so a named slot no event has reported yet leaves no gap:
  // the fifth tile placed goes to row 1, column 0.
  int n = 0;
  for (const QString& name : order_) {
    SlotTile* tile = Tile(name);
    if (tile == nullptr) continue;
    tiles_layout_->removeWidget(tile);
    tiles_layout_->addWidget(tile, n / kTilesPerRow, n % kTilesPerRow);
    tiles_layout_->setColumnStretch(n % kTilesPerRow, 1);
    tiles_layout_->setRowStretch(n / kTilesPerRow, 1);
    ++n;
  }
}

std::vector<QWidget*> StationView::SetupFields() const {
  return {EditSlots, CheckSerial, EditLog, CheckCreateLog, CheckRenumber, EditRecord};
}

void StationView::ShowTotals() {
  QString text = QStringLiteral("Shift: PASS %1  FAIL %2").arg(totals_.pass).arg(totals_.fail);
  // Rows the record file could not take yet (locked, full): said until they are in.
  const int behind = station_ ? station_->RecordBehind() : 0;
  if (behind > 0) text += QStringLiteral("  - record behind: %1 row(s)").arg(behind);
  LabelTotals->setText(text);
}

void StationView::StartStation() {
  if (Running()) return;
  // As varo station: no slot is watched without firmware this machine takes.
  if (package_->Signature.Refused()) {
    emit HistoryLine(QStringLiteral("Station mode: ") + QString::fromStdString(RefusalText(package_->Signature)));
    return;
  }
  // Nothing to write without an image or a port speed, so no station is built.
  if (package_->HexBuf.empty() || package_->PortSpeed == 0) {
    emit HistoryLine(QStringLiteral("Station mode: no firmware to write (the package did not load, or has no "
                                    "bootloader speed)"));
    return;
  }
  // The setup starts from base_ each time, so a failed start leaves nothing behind in it; a slot
  // text that does not parse is reported and nothing starts.
  StationSetup setup = base_;
  try {
    ParseSlotsText(EditSlots->text().toStdString(), setup);
  } catch (const std::exception& e) {
    emit HistoryLine(QStringLiteral("Station mode: ") + QString::fromStdString(e.what()));
    return;
  }
  if (setup.named.empty() && setup.patterns.empty()) {
    emit HistoryLine(QStringLiteral("Station mode: name the slots first"));
    return;
  }
  setup.serial.next = CheckSerial->isChecked();
  setup.serial.log_file = EditLog->text().trimmed().toStdString();
  // A log file typed in the view replaces the directory, so the device-named log is used only
  // while the field is empty.
  if (!setup.serial.log_file.empty()) setup.serial.log_dir.clear();
  setup.serial.create_log = CheckCreateLog->isChecked();
  setup.serial.renumber = CheckRenumber->isChecked();
  setup.record = EditRecord->text().trimmed().toStdString();
  // Saved before the log is settled and the station checked, so the slots text is kept even when
  // the start goes no further.
  QSettings settings = Settings();
  settings.setValue(QString::fromLatin1(kSlotsKey), EditSlots->text());
  settings.setValue(QString::fromLatin1(kSerialKey), CheckSerial->isChecked());

  // Named slots take their places in the order given; order_ is never cleared, so a slot from an
  // earlier start keeps its place and a repeated name is not added twice.
  for (const SlotPort& slot : setup.named) {
    const QString name = QString::fromStdString(slot.name);
    if (std::find(order_.begin(), order_.end(), name) == order_.end()) order_.push_back(name);
  }
  setup.serial.missing_log_advice = kViewMissingLogAdvice;
  // SettleLog may ask whether to create a missing log; a No ends the start here.
  if (!SettleLog(setup)) return;
  HistoryLines start(*this);
  station_ = std::make_unique<Station>(package_, setup, start);
  // Found before any device is touched, as varo station finds them.
  const StationStartCheck check = station_->CheckStart();
  // A record server that does not answer is only reported; a log problem discards the Station
  // before any slot is touched.
  if (!check.server.empty())
    emit HistoryLine(QStringLiteral("Station mode: the record server does not answer: ") +
                     QString::fromStdString(check.server));
  if (!check.log.empty()) {
    station_.reset();
    emit HistoryLine(QStringLiteral("Station mode: not started: ") + QString::fromStdString(check.log));
    return;
  }
  // The hooks do not touch widgets themselves: each posts its work to the view with a queued call,
  // so lines and tiles are handled in the view's event loop in the order posted.
  station_->SetLineHook([this](const std::string& slot, const std::string& text) {
    const QString line = QString::fromStdString(slot + ": " + text);
    QMetaObject::invokeMethod(this, [this, line] { emit HistoryLine(line); }, Qt::QueuedConnection);
  });
  station_->SetEventHook([this](const SlotStatus& s, bool changed) {
    // The status is captured by value, so the queued call holds its own copy.
    QMetaObject::invokeMethod(this, [this, s, changed] { OnStatus(s, changed); }, Qt::QueuedConnection);
  });
  for (QWidget* w : SetupFields()) w->setEnabled(false);
  BtnStart->setText(QStringLiteral("Stop"));
  station_->Start();
  emit HistoryLine(QStringLiteral("Station mode started"));
  // The patterns are kept for the timer: notices for unmatched ones go to the history once here,
  // then only the label is kept current each second.
  patterns_ = setup.patterns;
  for (const auto& notice : UnmatchedPatternNotices(patterns_))
    emit HistoryLine(QStringLiteral("Station mode: ") + QString::fromStdString(notice));
  ShowUnmatched();
  pattern_timer_->start();
}

bool StationView::SettleLog(StationSetup& setup) {
  // Asks only when the serial switch is on and the log is not already to be created.
  if (!setup.serial.next || setup.serial.create_log) return true;
  const StationLogCheck log = CheckStationLog(StationConfigOf(package_, setup.serial));
  if (!log.missing) return true;  // a log there, or one that cannot be made: the start check says which
  // The question defaults to No; any answer but Yes ends the start with the advice line.
  if (boxes_->ShowBox(CreateLogQuestion(log.file), "Error", BoxIcon::kQuestion, BoxButtons::kYesNoDefaultNo) !=
      BoxAnswer::kYes) {
    emit HistoryLine(QStringLiteral("Station mode: not started: no serial log ") + QString::fromStdString(log.file) +
                     QStringLiteral("; ") + QString::fromLatin1(kViewMissingLogAdvice));
    return false;
  }
  // A Yes turns on creation for this start and ticks the box, so the view shows what the station
  // runs with.
  setup.serial.create_log = true;
  CheckCreateLog->setChecked(true);
  return true;
}

// With no patterns, as after a stop, there are no notices and the label hides.
void StationView::ShowUnmatched() {
  QStringList lines;
  for (const auto& notice : UnmatchedPatternNotices(patterns_)) lines << QString::fromStdString(notice);
  LabelUnmatched->setText(lines.join(QLatin1Char('\n')));
  LabelUnmatched->setVisible(!lines.isEmpty());
}

void StationView::StopStation() {
  if (!Running()) return;
  // Running updates end as Cancel ends them; the slots' last words are still
  // queued and arrive after.
  station_->Stop();
  // Destroying the Station makes Running() false, so the button and a later close find nothing
  // more to stop.
  station_.reset();
  pattern_timer_->stop();
  patterns_.clear();
  ShowUnmatched();
  for (QWidget* w : SetupFields()) w->setEnabled(true);
  BtnStart->setText(QStringLiteral("Start"));
  emit HistoryLine(QStringLiteral("Station mode stopped"));
}

// A slot seen for the first time gets its tile here; a slot found by a pattern is appended to
// order_ after those already there.
void StationView::OnStatus(const SlotStatus& s, bool state_changed) {
  const QString name = QString::fromStdString(s.slot);
  SlotTile* tile = Tile(name);
  if (tile == nullptr) {
    tile = new SlotTile(name, this);
    tiles_[name] = tile;
    if (std::find(order_.begin(), order_.end(), name) == order_.end()) order_.push_back(name);
    PlaceTiles();
  }
  tile->Show(s);
  // Only a change into PASS or FAIL is a result, so a repeated status in the same state is neither
  // counted nor written to the history again.
  const bool result = state_changed && (s.state == SlotState::kPass || s.state == SlotState::kFail);
  // A unit that passed and bounced is held again, not counted again.
  if (result && !s.came_back) {
    tile->Count(s.state);
    (s.state == SlotState::kPass ? totals_.pass : totals_.fail)++;
  }
  // The record may have fallen behind, or caught up, with this slot's row.
  if (state_changed) ShowTotals();
  // The history line uses the tile's shown words, so a long detail appears as the tile elides it.
  if (result) {
    emit HistoryLine(name + QStringLiteral(": ") + tile->StateText() + QStringLiteral(" ") + tile->DetailText());
  }
  emit Changed();
}

void StationView::closeEvent(QCloseEvent* event) {
  // Stops any running station before telling the shift's totals; accepting lets the close go on.
  StopStation();
  emit HistoryLine(QStringLiteral("Station mode: shift totals PASS %1, FAIL %2").arg(totals_.pass).arg(totals_.fail));
  event->accept();
}

StationView* OpenStationView(QWidget* parent, PackageRef pkg, const SerialRunState& serial,
                             const std::function<void(const QString&)>& history, bool start) {
  // The base setup carries only the window's serial log file and directory; slots, the serial
  // switch and the rest start from the view's fields and settings.
  StationSetup base;
  base.serial.log_file = serial.parSerialFile;
  base.serial.log_dir = serial.parSerialPath;
  auto* view = new StationView(std::move(pkg), base, parent);
  view->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(view, &StationView::HistoryLine, view, [history](const QString& line) { history(line); });
  view->show();
  // Starts at once only when asked and the slots text restored from the settings is not blank.
  if (start && !view->EditSlots->text().trimmed().isEmpty()) view->StartStation();
  return view;
}

}  // namespace varo::gui
