// The main window: its controls and actions, states, history, progress, and
// the start-up sequence that the program's options drive.
#include "gui/formUnitLoaderMain.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QEventLoop>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QProgressBar>
#include <QSettings>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/ports_at_once_setting.h"
#include "gui/action_link.h"
#include "gui/anchors.h"
#include "gui/controls/CompGraphicSpeedButton.h"
#include "gui/controls/glyphs.h"
#include "gui/formUnitInfo.h"
#include "gui/history_combo.h"
#include "gui/history_time.h"
#include "gui/port_list_model.h"
#include "gui/record_dialog.h"
#include "gui/station_view.h"
#include "record/production_record.h"
#include "gui/window_prompts.h"
#include "package/package_loading.h"
#include "serial/port_trace.h"

namespace varo::gui {

namespace {
constexpr char kCaption[] = "Varo FirmWare Update 4.2";
constexpr char kSettingsOrg[] = "Korvane";
constexpr char kSettingsApp[] = "VaroLoader";
constexpr char kLastPortKey[] = "LastPort";
constexpr QSize kClientSize{447, 261};
constexpr int kPanelBotHeight = 31;
constexpr int kPortRowHeight = 13;
// Outer limits 293..400 high and 350 wide less the frame of the design.
constexpr int kFrameHeight = 32, kFrameWidth = 16;
constexpr int kMinHeight = 293 - kFrameHeight, kMaxHeight = 400 - kFrameHeight, kMinWidth = 350 - kFrameWidth;

QFont PixelFont(const QString& family, int pixels, bool bold) {
  QFont f(family);
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

// Rows of the port list are 13 pixels high whatever the style asks.
class FixedRowHeight : public QStyledItemDelegate {
 public:
  FixedRowHeight(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
  }

 private:
  int height_;
};

QString FromUtf16(const std::u16string& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}
}  // namespace

TLoaderConfig PackageConfig;

int ProgressPercent(double x) { return static_cast<int>(std::nearbyint(x * 100.0)); }

TFormLoaderMain::TFormLoaderMain(WindowPrompts& prompts, bootloader::BootloaderSession& session)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      prompts_(prompts),
      session_(session),
      bridge_(this),
      thread_boxes_(this, prompts) {
  run_ = std::make_unique<UpdateRun>(bridge_, state_, session_);
  detection_ = std::make_unique<DetectionRun>(bridge_, ports_, state_.ExitCode);
  setObjectName(QStringLiteral("TFormLoaderMain"));
  setWindowTitle(QString::fromLatin1(kCaption));
  setFont(PixelFont(QStringLiteral("Tahoma"), 11, false));
  resize(kClientSize);
  setMinimumSize(kMinWidth, kMinHeight);
  setMaximumHeight(kMaxHeight);
  BuildActions();
  BuildControls();
  // Key preview: the window sees Esc before its controls do.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
  installEventFilter(this);
  SetSearchMode(false);
  recorder_ = std::make_unique<StationRecorder>(record::ResolveRecordLocation());
  recorder_->SetPackage(&state_.Package);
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
  record_start_thread_ = std::thread([this] {
    const auto lines = recorder_->StartLines();
    QMetaObject::invokeMethod(
        this,
        [this, lines] {
          record_start_arrived_ = true;
          if (!history_started_) {
            record_start_lines_.insert(record_start_lines_.end(), lines.begin(), lines.end());
            return;
          }
          for (const auto& line : lines) AddMessage(QString::fromStdString(line));
          emit RecordStartLinesShown();
        },
        Qt::QueuedConnection);
  });
}

TFormLoaderMain::~TFormLoaderMain() {
  // The history's list may close while the children go: no Cancel from it then.
  disconnect(ComboBoxMSG, nullptr, this, nullptr);
  // The record server's first answer is bounded (ProductionRecordServerWait).
  if (record_start_thread_.joinable()) record_start_thread_.join();
  // A run still going when the window goes (the program is ending) is
  // cancelled; the window waits for its thread.
  if (send_thread_.joinable()) {
    session_.RequestCancel();
    run_->CloseQuery();
    // The run may wait on a box or dialog served by this thread.
    if (send_processed_) WaitForSignal(&TFormLoaderMain::SendFinished);
    JoinSendThread();
  }
  // A number being written is never cut off; its dialog and boxes are served meanwhile.
  if (serial_thread_.joinable()) WaitForSignal(&TFormLoaderMain::SerialFinished);
  // The probe under way ends first; its last calls are served meanwhile.
  if (detect_thread_.joinable()) {
    detection_->RequestStop();
    WaitForSignal(&TFormLoaderMain::DetectionFinished);
  }
  // FormDestroy
  if (!state_.LastSendPort.empty()) {
    QSettings settings(QString::fromLatin1(kSettingsOrg), QString::fromLatin1(kSettingsApp));
    settings.setValue(QString::fromLatin1(kLastPortKey), QString::fromStdString(state_.LastSendPort));
  }
  ConnectLoaderHooks(session_, nullptr);
  if (ActionTrace->isChecked()) serial::StopProgramTrace();
}

QAction* TFormLoaderMain::MakeAction(const QString& caption, const QString& hint, const QKeySequence& key,
                                     void (TFormLoaderMain::*slot)()) {
  auto* a = new QAction(caption, this);
  a->setProperty(kHintProperty, hint);
  a->setShortcut(key);
  a->setShortcutContext(Qt::WindowShortcut);
  connect(a, &QAction::triggered, this, slot);
  addAction(a);
  return a;
}

void TFormLoaderMain::BuildActions() {
  const QString none;
  ActionSend = MakeAction(QStringLiteral("Update FirmWare (F5)"), none, Qt::Key_F5, &TFormLoaderMain::ActionSendExecute);
  ActionStop = MakeAction(QStringLiteral("Cancel (ESC)"), none, Qt::Key_Escape, &TFormLoaderMain::ActionStopExecute);
  ActionDetect = MakeAction(QStringLiteral("Detect (F3)"), none, {}, &TFormLoaderMain::ActionDetectExecute);
  ActionRefreshCom = MakeAction(QStringLiteral("ActionRefreshCom"), none, {}, &TFormLoaderMain::ActionRefreshComExecute);
  ActionStopDetect = MakeAction(QStringLiteral("Cancel (F3)"), none, Qt::Key_F3, &TFormLoaderMain::ActionStopDetectExecute);
  ActionStopDetect->setEnabled(false);
  ActionOpenfile = MakeAction(QStringLiteral("Open file"), QStringLiteral("Open file..."), Qt::Key_F8,
                              &TFormLoaderMain::ActionOpenfileExecute);
  ActionReload = MakeAction(QStringLiteral("ActionReload"), QStringLiteral("Reload selected file"), Qt::Key_F7,
                            &TFormLoaderMain::ActionReloadExecute);
  ActionSearch = MakeAction(QStringLiteral("Search file"), QStringLiteral("Search file"), Qt::Key_F6,
                            &TFormLoaderMain::ActionSearchExecute);
  ActionShowInfo = MakeAction(QStringLiteral("ActionShowInfo"), QStringLiteral("Show info"), Qt::Key_F1,
                              &TFormLoaderMain::ActionShowInfoExecute);
  ActionSerial = MakeAction(QStringLiteral("S"), QStringLiteral("Set Serial..."), QKeySequence(Qt::ALT | Qt::Key_F10),
                            &TFormLoaderMain::ActionSerialExecute);
  ActionSendAll = new QAction(QStringLiteral("Update all selected ports at once"), this);
  ActionSendAll->setCheckable(true);
  // The Update button says so while the setting is on: it is what the
  // technician looks at before pressing F5 (and /START, /SEARCH follow it too).
  const auto portsAtOnce = [this](bool on) {
    run_->SetParallel(on);
    detection_->SetParallel(on);
    ActionSend->setText(on ? QStringLiteral("Update all at once (F5)")
                           : QStringLiteral("Update FirmWare (F5)"));
  };
  ActionSendAll->setChecked(GetPortsAtOnce());
  portsAtOnce(ActionSendAll->isChecked());
  connect(ActionSendAll, &QAction::toggled, this, [portsAtOnce](bool on) {
    SetPortsAtOnce(on);
    portsAtOnce(on);
  });
  ActionTrace = MakeAction(QStringLiteral("Trace port traffic..."), none, {}, &TFormLoaderMain::ActionTraceExecute);
  ActionTrace->setCheckable(true);
  ActionRecord = MakeAction(QStringLiteral("Production record..."), none, {}, &TFormLoaderMain::ActionRecordExecute);
  ActionStation = MakeAction(QStringLiteral("Station mode..."), none, {}, &TFormLoaderMain::ActionStationExecute);
}

void TFormLoaderMain::BuildControls() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  PanelR = new QWidget(this);
  PanelR->setObjectName(QStringLiteral("PanelR"));
  PanelBot = new QWidget(this);
  PanelBot->setObjectName(QStringLiteral("PanelBot"));
  PanelBot->setFixedHeight(kPanelBotHeight);
  outer->addWidget(PanelR, 1);
  outer->addWidget(PanelBot, 0);
  const QSize design(kClientSize.width(), kClientSize.height() - kPanelBotHeight);
  PanelR->resize(design);
  anchors_ = new AnchorKeeper(PanelR, design);

  LabelInfo = new QLabel(QStringLiteral("FirmWare version:"), PanelR);
  LabelInfo->setFont(PixelFont(QStringLiteral("Tahoma"), 13, true));
  LabelInfo->setWordWrap(true);
  LabelInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  anchors_->Place(LabelInfo, {2, 1, design.width() - 4, 40}, kAnchorStretch);

  Bevel1 = new QFrame(PanelR);
  Bevel1->setFrameShape(QFrame::HLine);
  Bevel1->setFrameShadow(QFrame::Sunken);
  anchors_->Place(Bevel1, {4, 33, 439, 8}, kAnchorStretch);

  Label1 = new QLabel(QStringLiteral("Select port:"), PanelR);
  Label1->setFont(PixelFont(QStringLiteral("Tahoma"), 11, true));
  Label1->setAlignment(Qt::AlignRight | Qt::AlignTop);
  Label1->adjustSize();
  anchors_->Place(Label1, {9, 49, Label1->width(), Label1->height()});

  Label4 = new QLabel(QStringLiteral("Data file:"), PanelR);
  Label4->setFont(PixelFont(QStringLiteral("Tahoma"), 11, true));
  Label4->adjustSize();
  anchors_->Place(Label4, {247, 46, Label4->width(), Label4->height()}, kAnchorTopRight);

  auto speedButton = [this](QAction* action, const QRect& r, const char* glyph) {
    auto* b = new TGraphicSpeedButton(PanelR);
    b->SetCaption(QStringLiteral(" "));
    b->SetFlat(true);
    b->SetGlyphUp(LoadGlyph(glyph, "up"));
    b->SetGlyphDisabled(LoadGlyph(glyph, "disabled"));
    new ActionLink(b, action);
    anchors_->Place(b, r, kAnchorTopRight);
    return b;
  };
  GraphicSpeedButton3 = speedButton(ActionSearch, {303, 42, 27, 25}, "search");
  GraphicSpeedButton2 = speedButton(ActionReload, {332, 42, 27, 25}, "reload");
  GraphicSpeedButton1 = speedButton(ActionOpenfile, {360, 42, 27, 25}, "open");
  GraphicSpeedButton4 = speedButton(ActionShowInfo, {388, 42, 27, 25}, "info");
  GraphicSpeedButton5 = new TGraphicSpeedButton(PanelR);
  GraphicSpeedButton5->SetCaption(ActionSerial->text());
  GraphicSpeedButton5->SetFlat(true);
  GraphicSpeedButton5->setFont(PixelFont(QStringLiteral("Arial"), 11, true));
  new ActionLink(GraphicSpeedButton5, ActionSerial);
  anchors_->Place(GraphicSpeedButton5, {417, 42, 26, 25}, kAnchorTopRight);

  EditPort = new QLineEdit(QStringLiteral("COM1"), PanelR);
  EditPort->setReadOnly(true);
  EditPort->setFont(PixelFont(QStringLiteral("Tahoma"), 11, true));
  anchors_->Place(EditPort, {9, 69, 264, 21}, kAnchorStretch);

  EditFn = new QLineEdit(PanelR);
  EditFn->setReadOnly(true);
  EditFn->setFocusPolicy(Qt::ClickFocus);
  anchors_->Place(EditFn, {285, 69, 155, 21}, kAnchorTopRight);

  ListBoxPort = new QListView(PanelR);
  ListBoxPort->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListBoxPort->setUniformItemSizes(true);
  ListBoxPort->setItemDelegate(new FixedRowHeight(kPortRowHeight, ListBoxPort));
  ListBoxPort->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListBoxPort->setContextMenuPolicy(Qt::ActionsContextMenu);
  ListBoxPort->addAction(ActionSendAll);
  port_model_ = new PortListModel(ports_, this);
  port_model_->SetPortFieldSink([this](const QString& text) { EditPort->setText(text); });
  port_model_->AttachView(ListBoxPort);
  port_model_->SetRowChosenSink([this] {
    if (!send_processed_) state_.PortName = ports_.PortName();
    UpdateActions();
  });
  connect(ListBoxPort->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateActions(); });
  anchors_->Place(ListBoxPort, {9, 92, 264, 90}, kAnchorAll);

  auto bitButton = [this](QAction* action, const QRect& r, unsigned anchors, const char* glyph,
                          TButtonLayout layout) {
    auto* b = new TGraphicBitBtn(PanelR);
    b->SetLayout(layout);
    b->SetGlyphUp(LoadGlyph(glyph, "up"));
    b->SetGlyphDown(LoadGlyph(glyph, "down"));
    b->SetGlyphDisabled(LoadGlyph(glyph, "disabled"));
    auto* link = new ActionLink(b, action, true);
    anchors_->Place(b, r, anchors);
    return std::make_pair(b, link);
  };
  BtnSend = bitButton(ActionSend, {285, 95, 156, 75}, kAnchorTopRight, "update", blGlyphTop).first;
  BtnStop = bitButton(ActionStop, {285, 95, 156, 75}, kAnchorTopRight, "stop", blGlyphTop).first;
  BtnStop->hide();

  ProgressBar1 = new QProgressBar(PanelR);
  ProgressBar1->setRange(0, 100);
  anchors_->Place(ProgressBar1, {287, 170, 152, 17}, kAnchorTopRight);

  LabelBlink = new QLabel(QStringLiteral("Turn device power On|Off "), PanelR);
  LabelBlink->setAlignment(Qt::AlignCenter);
  LabelBlink->setWordWrap(true);
  LabelBlink->setFont(PixelFont(QStringLiteral("Arial"), 13, true));
  LabelBlink->hide();
  anchors_->Place(LabelBlink, {285, 190, 156, 32}, kAnchorTopRight);
  blink_color_ = 0x0000FF;
  QPalette pal = LabelBlink->palette();
  pal.setColor(QPalette::WindowText, BlinkColor());
  LabelBlink->setPalette(pal);

  auto detect = bitButton(ActionDetect, {9, 183, 265, 41}, kAnchorLeft | kAnchorRight | kAnchorBottom, "detect",
                          blGlyphLeft);
  BtnDetect = detect.first;
  detect_link_ = detect.second;

  ComboBoxMSG = new HistoryComboBox(PanelBot);
  ComboBoxMSG->setMaxVisibleItems(16);
  ComboBoxMSG->setFocusPolicy(Qt::ClickFocus);
  ComboBoxMSG->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  ComboBoxMSG->setMinimumContentsLength(10);
  auto* bot = new QVBoxLayout(PanelBot);
  bot->setContentsMargins(4, 4, 4, 4);
  bot->addWidget(ComboBoxMSG);
  connect(ComboBoxMSG, &HistoryComboBox::DropDown, this, &TFormLoaderMain::ComboBoxMSGDropDown);
  connect(ComboBoxMSG, &HistoryComboBox::CloseUp, this, &TFormLoaderMain::ComboBoxMSGCloseUp);

  Timer1 = new QTimer(this);
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, &TFormLoaderMain::Timer1Timer);
  Timer1->start();

  setTabOrder(EditPort, ListBoxPort);
  setTabOrder(ListBoxPort, BtnDetect);
  setTabOrder(BtnDetect, EditFn);
  setTabOrder(EditFn, BtnSend);
  setTabOrder(BtnSend, BtnStop);
  setTabOrder(BtnStop, ComboBoxMSG);
  // The window has no menu bar: switches sit on right-click menus.
  for (QWidget* w : {static_cast<QWidget*>(ListBoxPort), static_cast<QWidget*>(ComboBoxMSG)}) {
    w->setContextMenuPolicy(Qt::ActionsContextMenu);
    w->addAction(ActionTrace);
    w->addAction(ActionRecord);
    w->addAction(ActionStation);
  }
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
  ActionSearch->setEnabled(value);
  ActionReload->setEnabled(value);
  ActionOpenfile->setEnabled(value);
  ActionShowInfo->setEnabled(value);
  ActionSerial->setEnabled(value);
  UpdateActions();
}

void TFormLoaderMain::ApplyControls(const WindowControls& c) {
  controls_ = c;
  BtnSend->setVisible(c.send_visible);
  BtnStop->setVisible(c.stop_visible);
  ActionStop->setEnabled(c.stop_enabled);
  // Both lose F3 first, so F3 always belongs to exactly one of them.
  ActionDetect->setShortcut({});
  ActionDetect->setEnabled(false);
  ActionStopDetect->setShortcut({});
  ActionStopDetect->setEnabled(false);
  (c.f3_stops_detect ? ActionStopDetect : ActionDetect)->setShortcut(Qt::Key_F3);
  ActionDetect->setEnabled(c.detect_enabled);
  ActionStopDetect->setEnabled(c.stop_detect_enabled);
  // Switched only between runs.
  ActionSendAll->setEnabled(c.port_list_enabled);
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
  UpdateActions();
}

void TFormLoaderMain::SetSearchMode(bool value) { detection_->SetSearchMode(value); }

void TFormLoaderMain::UpdateActions() {
  // ActionSendUpdate; the rule reads the run's state, so only while idle.
  const bool serialRunning = serial_thread_.joinable();
  if (send_processed_ || !controls_.send_enabled || detect_thread_.joinable() || serialRunning)
    ActionSend->setEnabled(false);
  else ActionSend->setEnabled(run_->ActionSendUpdate(PortRows()));
  // A cancelled detection is idle at once, but its thread still ends its probe.
  ActionDetect->setEnabled(controls_.detect_enabled && !detect_thread_.joinable() && !serialRunning);
  // The serial run records against the package: it stays as it is meanwhile.
  for (QAction* a : {ActionSearch, ActionReload, ActionOpenfile, ActionSerial})
    a->setEnabled(buttons_active_ && !serialRunning);
  // ActionShowInfoUpdate
  ActionShowInfo->setEnabled(buttons_active_ && !info_text_.isEmpty());
  // The station view takes the package as it is: not while a run may reload it.
  if (ActionStation != nullptr)
    ActionStation->setEnabled(!send_processed_ && !detect_thread_.joinable() && !serialRunning);
}

// ---- package ------------------------------------------------------------

void TFormLoaderMain::LoadConfigBin() {
  varo::LoadConfigBin(state_.parFileName, state_.Package,
                      [this](const std::string& line) { AddMessage(QString::fromStdString(line)); });
  ShowPackage();
}

void TFormLoaderMain::ShowPackage() {
  const LoadedPackage& p = *state_.Package;
  PackageConfig = p.Record;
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
  if (!serial_run_ || send_processed_ || serial_thread_.joinable() || detect_thread_.joinable()) return;
  serial_state_.PortName = ports_.PortName();
  TakePackageFields(serial_state_, *state_.Package);
  serial_thread_ = StartWorker([this] { serial_run_->SetSerial(2, serial_state_); },
                               &TFormLoaderMain::OnSerialFinished);
  UpdateActions();
}

void TFormLoaderMain::OnSerialFinished(const std::optional<std::string>& error) {
  serial_thread_.join();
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
  if (SearchMode() || send_processed_ || detect_thread_.joinable() || serial_thread_.joinable()) return;
  // Searching before the thread starts, so F3 or a close at once cancels.
  detection_->Start();
  detect_thread_ = StartWorker(
      [this, settings = DetectionSettingsOf(*state_.Package)] { detection_->RunStarted(settings); },
      &TFormLoaderMain::OnDetectionFinished);
  UpdateActions();
}

std::thread TFormLoaderMain::StartWorker(std::function<void()> work,
                                         void (TFormLoaderMain::*finished)(const std::optional<std::string>&)) {
  return std::thread([this, work = std::move(work), finished] {
    std::optional<std::string> error;
    try {
      work();
    } catch (const std::exception& e) {
      error = e.what();
    }
    QMetaObject::invokeMethod(this, [this, finished, error] { (this->*finished)(error); }, Qt::QueuedConnection);
  });
}

void TFormLoaderMain::WaitForSignal(void (TFormLoaderMain::*signal)()) {
  QEventLoop wait;
  connect(this, signal, &wait, &QEventLoop::quit);
  wait.exec();
}

void TFormLoaderMain::OnDetectionFinished(const std::optional<std::string>& error) {
  detect_thread_.join();
  if (error) prompts_.ShowBox(*error, "Error", BoxIcon::kError, BoxButtons::kOk);
  state_.PortName = ports_.PortName();
  UpdateActions();
  emit DetectionFinished();
}

void TFormLoaderMain::ActionStopDetectExecute() { detection_->ActionStopDetectExecute(); }

// ---- update run ---------------------------------------------------------

void TFormLoaderMain::ActionSendExecute() {
  if (send_processed_ || send_thread_.joinable() || detect_thread_.joinable() || serial_thread_.joinable()) return;
  const std::vector<PortRow> rows = PortRows();
  state_.PortName = ports_.PortName();
  send_processed_ = true;
  ApplyControls(ControlsFor(WindowMode::Updating));
  send_thread_ = std::thread([this, rows] {
    run_->ActionSendExecute(rows);
    QMetaObject::invokeMethod(this, [this] { OnSendFinished(); }, Qt::QueuedConnection);
  });
}

void TFormLoaderMain::JoinSendThread() {
  if (send_thread_.joinable()) send_thread_.join();
}

void TFormLoaderMain::OnSendFinished() {
  JoinSendThread();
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
  if (action == ActionSend && send_processed_) WaitForSignal(&TFormLoaderMain::SendFinished);
  if (action == ActionDetect && detect_thread_.joinable()) WaitForSignal(&TFormLoaderMain::DetectionFinished);
  if (action == ActionSerial && serial_thread_.joinable()) WaitForSignal(&TFormLoaderMain::SerialFinished);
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
  if (serial_thread_.joinable()) {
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

  bool done = false;
  bool started = false;
  if (params_.parUseLastPort && params_.parAutoStart) {
    started = ExecuteAction(ActionSend);
    done = state_.ExitCode == 0;
  }
  if (!done) {
    if (params_.parSearch) ExecuteAction(ActionDetect);
    if (params_.parAutoStart) {
      const std::string why = run_->NotStartedReason(PortRows());
      started = ExecuteAction(ActionSend) || started;
      // A script asked for an update: one that never ran is no success, even
      // after a detection that found the device.
      if (!started) {
        state_.ExitCode = 1;
        AddMessage(why.empty() ? QStringLiteral("Update not started") : QString::fromStdString(why));
      }
    }
  }
  if (params_.parStation) ExecuteAction(ActionStation);
  params_.parAutoClose = params_.parAutoStart = params_.parSearch = params_.parStation = false;
  state_.parAutoClose = false;
  if (params_.parClose) RequestTerminate();
  in_startup_ = false;
}

}  // namespace varo::gui
