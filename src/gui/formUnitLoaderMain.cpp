// The main window: states, history, progress, the package shown, and the runs
// it starts and ends. Its layout, action rules, worker threads and start-up
// script each have a file of their own.
#include "gui/formUnitLoaderMain.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QProgressBar>
#include <QSettings>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "gui/action_link.h"
#include "gui/controls/CompGraphicSpeedButton.h"
#include "gui/formUnitInfo.h"
#include "gui/history_combo.h"
#include "gui/history_time.h"
#include "gui/record_dialog.h"
#include "gui/startup_script.h"
#include "gui/station_view.h"
#include "gui/window_action_rules.h"
#include "gui/window_prompts.h"
#include "package/package_loading.h"
#include "record/production_record.h"
#include "serial/port_trace.h"
#include "serial/wording.h"

namespace varo::gui {

namespace {
constexpr char kSettingsOrg[] = "Korvane";
constexpr char kSettingsApp[] = "VaroLoader";
constexpr char kLastPortKey[] = "LastPort";

QString FromUtf16(const std::u16string& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}
}  // namespace


int ProgressPercent(double x) { return static_cast<int>(std::nearbyint(x * 100.0)); }

TFormLoaderMain::TFormLoaderMain(WindowPrompts& prompts, bootloader::BootloaderSession& session)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      prompts_(prompts),
      session_(session),
      bridge_(this),
      thread_boxes_(this, prompts) {
  run_ = std::make_unique<UpdateRun>(bridge_, state_, session_);
  detection_ = std::make_unique<DetectionRun>(bridge_, ports_, state_.ExitCode);
  BuildWindow();
  // Key preview: the window sees Esc before its controls do.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
  installEventFilter(this);
  SetSearchMode(false);
  recorder_ = std::make_unique<RunRecorder>(record::ResolveRecordLocation());
  // The run asks from its own thread; the port list lives on the window's.
  recorder_->SetDetection([this](const std::string& port) {
    std::optional<DetectedDevice> found;
    bridge_.RunOnWindowThread([&] {
      for (int i = 0; i < ports_.DetectedInfoCount(); ++i) {
        const auto info = ports_.DetectedInfo(i);
        if (info && info->dPort == port) found = DetectedDevice{info->ident, info->serial};
      }
    });
    return found;
  });
  run_->SetRecorder(recorder_.get());
  // Asked from the run's thread (each port's own in a gang): the box is shown on the window's.
  run_->SetForeignDeviceOverride([this](const std::string& port, const std::string& refusal) {
    if (nobody_to_ask_.load()) return false;
    return thread_boxes_.ShowBox(port + ": " + refusal + "\r\nUpdate it all the same?", "Warning", BoxIcon::kWarning,
                                 BoxButtons::kYesNoDefaultNo) == BoxAnswer::kYes;
  });
  // The record server is asked on a thread of its own: the window never
  // waits for it. The lines come back to the window's thread, and wait for
  // FormCreate when they come before it has started the history afresh.
  auto lines = std::make_shared<std::vector<std::string>>();
  workers_.Start(
      WindowWork::kRecordStart, [this, lines] { *lines = recorder_->StartLines(); },
      [this, lines](const std::optional<std::string>& error) {
        if (error) lines->push_back(ErrorLine(*error));
        record_start_arrived_ = true;
        if (!history_started_) {
          record_start_lines_.insert(record_start_lines_.end(), lines->begin(), lines->end());
          return;
        }
        for (const auto& line : *lines) AddMessage(QString::fromStdString(line));
        emit RecordStartLinesShown();
      });
}

TFormLoaderMain::~TFormLoaderMain() {
  // The history's list may close while the children go: no Cancel from it then.
  disconnect(ComboBoxMSG, nullptr, this, nullptr);
  // A run still going when the window goes (the program is ending) is
  // cancelled; the window waits for it, serving the box or dialog it may wait on.
  if (workers_.Running(WindowWork::kUpdate)) {
    session_.RequestCancel();
    run_->CloseQuery();
    workers_.Wait(WindowWork::kUpdate);
  }
  // A number being written is never cut off.
  workers_.Wait(WindowWork::kSerial);
  // The probe under way ends first.
  if (workers_.Running(WindowWork::kDetection)) {
    detection_->RequestStop();
    workers_.Wait(WindowWork::kDetection);
  }
  // The record server's first answer is bounded (ProductionRecordServerWait).
  workers_.Wait(WindowWork::kRecordStart);
  // FormDestroy
  if (!state_.LastSendPort.empty()) {
    QSettings settings(QString::fromLatin1(kSettingsOrg), QString::fromLatin1(kSettingsApp));
    settings.setValue(QString::fromLatin1(kLastPortKey), QString::fromStdString(state_.LastSendPort));
  }
  ConnectLoaderHooks(session_, nullptr);
  if (ActionTrace->isChecked()) serial::StopProgramTrace();
}

// ---- history and progress -------------------------------------------------

void TFormLoaderMain::AddMessage(const QString& text) {
  QString line = HistoryTime(QLocale::system(), QTime::currentTime()) + QStringLiteral(": ") + text;
  for (QChar& c : line)
    if (c.unicode() < 32) c = QLatin1Char(' ');
  while (ComboBoxMSG->count() > kHistoryLines - 1) ComboBoxMSG->removeItem(ComboBoxMSG->count() - 1);
  ComboBoxMSG->insertItem(0, line);
  ComboBoxMSG->setCurrentIndex(0);
  prompts_.HistoryLine(line);
}

QStringList TFormLoaderMain::History() const {
  QStringList lines;
  for (int i = 0; i < ComboBoxMSG->count(); ++i) lines << ComboBoxMSG->itemText(i);
  return lines;
}

void TFormLoaderMain::SetProgress(double x) {
  do_blink_ = false;
  if (x < 0) {
    ProgressBar1->hide();
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    return;
  }
  ProgressBar1->show();
  if (x <= 1) {
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(std::clamp(ProgressPercent(x), 0, 100));
  } else {
    do_blink_ = true;
    ProgressBar1->setRange(0, 0);  // marquee
  }
}

QColor TFormLoaderMain::BlinkColor() const {
  return QColor(blink_color_ & 0xFF, (blink_color_ >> 8) & 0xFF, (blink_color_ >> 16) & 0xFF);
}

void TFormLoaderMain::Timer1Timer() {
  ActionRefreshCom->trigger();
  if (do_blink_) {
    LabelBlink->show();
    blink_color_ ^= 0xFF;
    QPalette pal = LabelBlink->palette();
    pal.setColor(QPalette::WindowText, BlinkColor());
    LabelBlink->setPalette(pal);
  } else {
    LabelBlink->hide();
  }
}

// ---- states -------------------------------------------------------------

void TFormLoaderMain::SetButtonsActive(bool value) {
  buttons_active_ = value;
  UpdateActions();
}

void TFormLoaderMain::ApplyControls(const WindowControls& c) {
  controls_ = c;
  BtnSend->setVisible(c.send_visible);
  BtnStop->setVisible(c.stop_visible);
  // Both lose F3 first, so F3 always belongs to exactly one of them.
  ActionDetect->setShortcut({});
  ActionDetect->setEnabled(false);
  ActionStopDetect->setShortcut({});
  ActionStopDetect->setEnabled(false);
  (c.f3_stops_detect ? ActionStopDetect : ActionDetect)->setShortcut(Qt::Key_F3);
  detect_link_->SetAction(c.detect_button_stops ? ActionStopDetect : ActionDetect);
  QFont f = BtnDetect->font();
  f.setBold(c.detect_bold);
  BtnDetect->setFont(f);
  if (!c.timer_enabled) Timer1->stop();
  else if (!Timer1->isActive()) Timer1->start();
  EditPort->setEnabled(c.port_edit_enabled);
  ListBoxPort->setEnabled(c.port_list_enabled);
  SetButtonsActive(c.buttons_active);
  if (c.stop_visible) BtnStop->setFocus();
  if (c.history_dropped && !ComboBoxMSG->DroppedDown()) ComboBoxMSG->showPopup();
  if (!c.history_dropped && ComboBoxMSG->DroppedDown()) ComboBoxMSG->hidePopup();
}

void TFormLoaderMain::SetSearchMode(bool value) { detection_->SetSearchMode(value); }

void TFormLoaderMain::UpdateActions() {
  WindowFacts facts;
  facts.controls = controls_;
  facts.buttons_active = buttons_active_;
  facts.updating = send_processed_;
  facts.detecting = DetectionRunning();
  facts.numbering = SerialRunning();
  facts.has_info = !info_text_.isEmpty();
  // The package and the port are the run's while it is on: read only while idle.
  if (!send_processed_) {
    facts.package_loaded = !state_.Package->HexBuf.empty();
    const std::vector<PortRow> rows = PortRows();
    facts.port_chosen = !state_.PortName.empty() ||
                        std::any_of(rows.begin(), rows.end(), [](const PortRow& r) { return r.selected; });
  }
  const ActionStates a = ActionRules(facts);
  ActionSend->setEnabled(a.send);
  ActionStop->setEnabled(a.stop);
  ActionDetect->setEnabled(a.detect);
  ActionStopDetect->setEnabled(a.stop_detect);
  ActionSendAll->setEnabled(a.send_all);
  ActionSearch->setEnabled(a.search);
  ActionReload->setEnabled(a.reload);
  ActionOpenfile->setEnabled(a.open_file);
  ActionShowInfo->setEnabled(a.show_info);
  ActionSerial->setEnabled(a.serial);
  if (ActionStation != nullptr) ActionStation->setEnabled(a.station);
}

// ---- package ------------------------------------------------------------

void TFormLoaderMain::LoadConfigBin() {
  varo::LoadConfigBin(state_.parFileName, state_.Package,
                      [this](const std::string& line) { AddMessage(QString::fromStdString(line)); });
  ShowPackage();
}

void TFormLoaderMain::ShowPackage() {
  const LoadedPackage& p = *state_.Package;
  info_text_ = FromUtf16(p.InfoText);
  info_text2_ = FromUtf16(p.InfoText2);
  const QString source = QString::fromStdString(p.SourceFileName);
  EditFn->setText(QFileInfo(source).fileName());
  EditFn->setToolTip(source);
  ShowLabelInfo();
  UpdateActions();
}

void TFormLoaderMain::ShowLabelInfo() {
  const LoadedPackage& p = *state_.Package;
  QPalette pal = palette();
  QString caption;
  if (!p.FileErrorText.empty()) {
    caption = QStringLiteral("Error: ") + QString::fromStdString(p.FileErrorText);
    pal.setColor(QPalette::WindowText, Qt::red);
  } else {
    caption = QStringLiteral("FirmWare version: ") + FromUtf16(p.DeviceName);
  }
  LabelInfo->setPalette(pal);
  LabelInfo->setText(caption);
  LabelInfo->setToolTip(caption);
}

void TFormLoaderMain::ActionOpenfileExecute() {
  const QString start = QFileInfo(QString::fromStdString(state_.Package->SourceFileName)).absolutePath();
  const QString chosen = prompts_.OpenPackageFile(start);
  if (chosen.isEmpty()) return;
  state_.parFileName = chosen.toStdString();
  LoadConfigBin();
}

void TFormLoaderMain::ActionReloadExecute() { LoadConfigBin(); }

void TFormLoaderMain::ActionSearchExecute() {
  state_.parFileName.clear();
  LoadConfigBin();
}

void TFormLoaderMain::ActionShowInfoExecute() {
  TFormInfo::ShowInfo(QStringLiteral("Info: ") + info_text2_, info_text_,
                      QString::fromStdString(SignatureText(state_.Package->Signature)));
}

void TFormLoaderMain::SetSerialDialog(SerialDialog* dialog) {
  serial_run_.reset();
  thread_dialog_.reset();
  if (dialog == nullptr) {
    run_->SetSerialStep({});
    return;
  }
  thread_dialog_ = std::make_unique<WindowThreadSerialDialog>(this, *dialog);
  serial_run_ = std::make_unique<SerialRun>(bridge_, thread_boxes_, *thread_dialog_);
  serial_run_->SetRecorder(recorder_.get());
  serial_run_->SetDialogWithoutLog(true);
  run_->SetSerialService(*serial_run_, serial_state_);
}

// The device and the record server may each keep the run waiting (bounded):
// never on this thread, which only serves the dialog and the boxes.
void TFormLoaderMain::ActionSerialExecute() {
  if (!serial_run_ || Busy()) return;
  serial_state_.PortName = ports_.PortName();
  TakePackageFields(serial_state_, *state_.Package);
  workers_.Start(WindowWork::kSerial, [this] { serial_run_->SetSerial(2, serial_state_); },
                 [this](const std::optional<std::string>& error) { OnSerialFinished(error); });
  UpdateActions();
}

void TFormLoaderMain::OnSerialFinished(const std::optional<std::string>& error) {
  if (error) prompts_.ShowBox(*error, "Error", BoxIcon::kError, BoxButtons::kOk);
  UpdateActions();
  emit SerialFinished();
  if (close_after_serial_) close();
}

// Ports opened while the trace is on write to it, whichever run opens them.
void TFormLoaderMain::ActionTraceExecute() {
  if (!ActionTrace->isChecked()) {
    serial::StopProgramTrace();
    AddMessage(QStringLiteral("Port trace stopped: ") + trace_path_);
    return;
  }
  const QString path = prompts_.SaveTraceFile(trace_path_);
  const std::string error = path.isEmpty() ? std::string() : serial::StartProgramTrace(path.toStdString());
  if (path.isEmpty() || !error.empty()) {
    ActionTrace->setChecked(false);
    if (!error.empty()) AddMessage(QString::fromStdString(error));
    return;
  }
  trace_path_ = path;
  AddMessage(QStringLiteral("Port trace: ") + path);
}

// The table reads through a connection of its own: a run may be writing meanwhile.
void TFormLoaderMain::ActionStationExecute() {
  OpenStationView(this, state_.Package, serial_state_, [this](const QString& l) { AddMessage(l); }, params_.parStation);
}

void TFormLoaderMain::ActionRecordExecute() {
  ShowRecordDialog(record_dialog_, [this] {
    const QString path = prompts_.SaveCsvFile(csv_path_);
    if (!path.isEmpty()) csv_path_ = path;
    return path;
  }, this);
}

// ---- port list ----------------------------------------------------------

void TFormLoaderMain::ActionRefreshComExecute() {
  ports_.ActionRefreshComExecute();
  UpdateActions();
}

void TFormLoaderMain::SetPortName(const QString& name) {
  ports_.SetPortName(name.toStdString());
  if (!send_processed_) state_.PortName = ports_.PortName();
  UpdateActions();
}

std::vector<PortRow> TFormLoaderMain::PortRows() const { return ports_.Rows(); }

// ---- detection ----------------------------------------------------------

void TFormLoaderMain::ActionDetectExecute() {
  if (SearchMode() || Busy()) return;
  // Searching before the thread starts, so F3 or a close at once cancels.
  detection_->Start();
  workers_.Start(
      WindowWork::kDetection,
      [this, settings = DetectionSettingsOf(*state_.Package)] { detection_->RunStarted(settings); },
      [this](const std::optional<std::string>& error) { OnDetectionFinished(error); });
  UpdateActions();
}

bool TFormLoaderMain::Busy() const { return send_processed_ || UpdateRunning() || DetectionRunning() || SerialRunning(); }

void TFormLoaderMain::OnDetectionFinished(const std::optional<std::string>& error) {
  if (error) prompts_.ShowBox(*error, "Error", BoxIcon::kError, BoxButtons::kOk);
  state_.PortName = ports_.PortName();
  UpdateActions();
  emit DetectionFinished();
}

void TFormLoaderMain::ActionStopDetectExecute() { detection_->ActionStopDetectExecute(); }

// ---- update run ---------------------------------------------------------

void TFormLoaderMain::ActionSendExecute() {
  if (Busy()) return;
  const std::vector<PortRow> rows = PortRows();
  state_.PortName = ports_.PortName();
  send_processed_ = true;
  ApplyControls(ControlsFor(WindowMode::Updating));
  workers_.Start(WindowWork::kUpdate, [this, rows] { run_->ActionSendExecute(rows); },
                 [this](const std::optional<std::string>& error) { OnSendFinished(error); });
}

void TFormLoaderMain::OnSendFinished(const std::optional<std::string>& error) {
  // The run answers its own failures; whatever still escaped it fails it too.
  if (error) {
    state_.ExitCode = 1;
    AddMessage(QString::fromStdString(ErrorLine(*error)));
  }
  send_processed_ = false;
  ApplyControls(ControlsFor(WindowMode::Idle));
  ShowPackage();  // the run reloaded it
  emit SendFinished();
}

void TFormLoaderMain::ActionStopExecute() { run_->ActionStopExecute(); }

bool TFormLoaderMain::ExecuteAction(QAction* action) {
  UpdateActions();
  if (!action->isEnabled()) return false;
  action->trigger();
  if (action == ActionSend) workers_.Wait(WindowWork::kUpdate);
  if (action == ActionDetect) workers_.Wait(WindowWork::kDetection);
  if (action == ActionSerial) workers_.Wait(WindowWork::kSerial);
  return true;
}

// ---- closing, keys, the cancel-button bridge ------------------------------

void TFormLoaderMain::RequestTerminate() {
  terminate_requested_ = true;
  if (in_startup_ || !terminate_handler_) return;
  // Ends once control is back in the main loop.
  QMetaObject::invokeMethod(this, [h = terminate_handler_] { h(); }, Qt::QueuedConnection);
}

void TFormLoaderMain::closeEvent(QCloseEvent* event) {
  bool canClose = true;
  if (send_processed_) {
    canClose = false;
    session_.RequestCancel();
    run_->CloseQuery();  // every port's session when they run at once
  }
  if (SearchMode()) {
    canClose = false;
    detection_->CloseQuery();
  }
  // A number half written is worse than a window that closes a moment later.
  if (SerialRunning()) {
    canClose = false;
    close_after_serial_ = true;
  }
  if (!canClose) {
    event->ignore();
    return;
  }
  event->accept();
  RequestTerminate();
}

void TFormLoaderMain::FormKeyDown(int key) {
  if (key == Qt::Key_Escape) session_.RequestCancel();
}

bool TFormLoaderMain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
      !ActionStop->isEnabled()) {
    FormKeyDown(Qt::Key_Escape);
  }
  if (watched == BtnStop && event->type() == QEvent::Enter && btn_stop_tag_ == kBtnStopDroppedTag) BtnStop->click();
  return QWidget::eventFilter(watched, event);
}

void TFormLoaderMain::ComboBoxMSGDropDown() { btn_stop_tag_ = kBtnStopDroppedTag; }

void TFormLoaderMain::ComboBoxMSGCloseUp() {
  btn_stop_tag_ = 0;
  if (!BtnStop->isVisible()) return;
  const QPoint p = BtnStop->mapFromGlobal(QCursor::pos());
  if (p.x() >= 0 && p.x() <= BtnStop->width() && p.y() >= 0 && p.y() <= BtnStop->height()) BtnStop->click();
}

// ---- start-up -----------------------------------------------------------

void TFormLoaderMain::FormCreate(const std::vector<std::string>& args) {
  in_startup_ = true;
  state_.ExitCode = 1;
  ActionRefreshCom->trigger();
  ConnectLoaderHooks(session_, &bridge_);
  ComboBoxMSG->clear();
  history_started_ = true;
  for (const auto& line : record_start_lines_) AddMessage(QString::fromStdString(line));
  record_start_lines_.clear();
  if (record_start_arrived_) emit RecordStartLinesShown();
  SetProgress(-1);
  SetButtonsActive(true);

  params_ = varo::LoadParams(args);
  state_.parFileName = params_.parFileName;
  state_.parAutoClose = params_.parAutoClose;
  state_.parClose = params_.parClose;
  state_.parTrySerial = params_.parTrySerial;
  nobody_to_ask_.store(params_.parAutoStart && params_.parClose);
  serial_state_.parSerialFile = params_.parSerialFile;
  serial_state_.parSerialPath = params_.parSerialPath;

  LoadConfigBin();

  show();
  SetSearchMode(false);
  if (!params_.parPortName.empty()) SetPortName(QString::fromStdString(params_.parPortName));
  if (params_.parUseLastPort) {
    QSettings settings(QString::fromLatin1(kSettingsOrg), QString::fromLatin1(kSettingsApp));
    // Nothing saved: an empty name. A value of another type (a list, a number)
    // is no port name and is ignored, as any failure of the settings is.
    const QVariant saved = settings.value(QString::fromLatin1(kLastPortKey));
    if (settings.status() == QSettings::NoError && (!saved.isValid() || saved.typeId() == QMetaType::QString))
      SetPortName(saved.toString());
  }
  QCoreApplication::processEvents();

  RunStartupScript(params_, *this);
  params_.parAutoClose = params_.parAutoStart = params_.parSearch = params_.parStation = false;
  state_.parAutoClose = false;
  in_startup_ = false;
}

bool TFormLoaderMain::StartUpdate() { return ExecuteAction(ActionSend); }
void TFormLoaderMain::StartDetection() { ExecuteAction(ActionDetect); }
void TFormLoaderMain::OpenStation() { ExecuteAction(ActionStation); }
std::string TFormLoaderMain::UpdateNotStartedReason() { return run_->NotStartedReason(PortRows()); }
void TFormLoaderMain::SetExitCode(int code) { state_.ExitCode = code; }
void TFormLoaderMain::HistoryLine(const std::string& line) { AddMessage(QString::fromStdString(line)); }

}  // namespace varo::gui
