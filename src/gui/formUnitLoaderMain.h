#pragma once
// The main window: package display, port list, detection, the update run with
// its Cancel button, the message history and the progress display. The logic
// it drives lives in app/; an update and a detection each run on a worker
// thread and reach the window through LoaderUiBridge.
#include <atomic>

#include <QColor>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/detection_run.h"
#include "app/port_list.h"
#include "app/serial_run.h"
#include "app/run_recorder.h"
#include "app/update_run.h"
#include "bootloader/UnitHexTransl.h"
#include "gui/loader_ui_bridge.h"
#include "gui/startup_script.h"
#include "gui/window_thread_calls.h"
#include "gui/window_workers.h"

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QTimer;

namespace varo::gui {

class ActionLink;
class TGraphicBitBtn;
class TGraphicSpeedButton;
class AnchorKeeper;
class HistoryComboBox;
class PortListModel;
class RecordDialog;
class WindowPrompts;

class TFormLoaderMain : public QWidget, private StartupHost {
  Q_OBJECT
 public:
  static constexpr int kHistoryLines = 51;
  static constexpr int kBtnStopDroppedTag = 10;

  explicit TFormLoaderMain(WindowPrompts& prompts,
                           bootloader::BootloaderSession& session = bootloader::ProgramSession());
  ~TFormLoaderMain() override;  // FormDestroy

  // The start-up sequence, with the program's parameters (without its name).
  // Shows the window; start-up runs are over when it returns.
  void FormCreate(const std::vector<std::string>& args);
  const CommandLineParams& Params() const { return params_; }
  int ExitCode() const override { return state_.ExitCode; }
  // Set by /CLOSE, /AUTOCLOSE or a closed window: the program is to end.
  bool TerminateRequested() const { return terminate_requested_; }
  // What ends the program once control is back in its main loop.
  void SetTerminateHandler(std::function<void()> handler) { terminate_handler_ = std::move(handler); }
  void RequestTerminate() override;

  // The message history, newest first, and its display.
  void AddMessage(const QString& text);
  QStringList History() const;
  void SetProgress(double x);
  bool DoBlinkPowerMSG() const { return do_blink_; }
  QColor BlinkColor() const;

  bool ButtonsActive() const { return buttons_active_; }
  void SetButtonsActive(bool value);
  void SetPortName(const QString& name);
  QString PortName() const { return QString::fromStdString(ports_.PortName()); }
  PortList& Ports() { return ports_; }
  // Idle or searching, as the detection run switches it.
  void SetSearchMode(bool value);
  bool SearchMode() const { return detection_->SearchMode(); }
  // A detection's thread is on (also while a cancelled run ends its probe).
  bool DetectionRunning() const { return workers_.Running(WindowWork::kDetection); }
  bool SerialRunning() const { return workers_.Running(WindowWork::kSerial); }
  bool UpdateRunning() const { return workers_.Running(WindowWork::kUpdate); }
  // The controls of a working state, as app/ describes them.
  void ApplyControls(const WindowControls& controls);
  bool SendProcessed() const { return send_processed_; }
  const LoadedPackage& Package() const { return *state_.Package; }
  QString InfoText() const { return info_text_; }
  int BtnStopTag() const { return btn_stop_tag_; }

  // Loads the package named by the file name in use (or the usual choice).
  void LoadConfigBin();
  // Re-evaluates the actions' enabling rules.
  void UpdateActions();
  // Executes an action as a person would: its rule first. An update or a
  // detection started this way is waited for (the window stays live meanwhile).
  bool ExecuteAction(QAction* action);

  // Controls, as named in the window's layout.
  QWidget* PanelR = nullptr;
  QLabel* LabelInfo = nullptr;
  QFrame* Bevel1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label4 = nullptr;
  TGraphicSpeedButton* GraphicSpeedButton1 = nullptr;
  TGraphicSpeedButton* GraphicSpeedButton2 = nullptr;
  TGraphicSpeedButton* GraphicSpeedButton3 = nullptr;
  TGraphicSpeedButton* GraphicSpeedButton4 = nullptr;
  TGraphicSpeedButton* GraphicSpeedButton5 = nullptr;
  QLineEdit* EditPort = nullptr;
  QLineEdit* EditFn = nullptr;
  QListView* ListBoxPort = nullptr;
  TGraphicBitBtn* BtnSend = nullptr;
  TGraphicBitBtn* BtnStop = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QLabel* LabelBlink = nullptr;
  TGraphicBitBtn* BtnDetect = nullptr;
  QWidget* PanelBot = nullptr;
  HistoryComboBox* ComboBoxMSG = nullptr;
  QTimer* Timer1 = nullptr;

  QAction* ActionSend = nullptr;
  QAction* ActionStop = nullptr;
  QAction* ActionDetect = nullptr;
  QAction* ActionRefreshCom = nullptr;
  QAction* ActionStopDetect = nullptr;
  QAction* ActionOpenfile = nullptr;
  QAction* ActionReload = nullptr;
  QAction* ActionSearch = nullptr;
  QAction* ActionShowInfo = nullptr;
  QAction* ActionSerial = nullptr;
  // Checkable, kept in the settings, offered in the port list's context menu:
  // an update gives every selected port its own session at once, and a
  // detection probes every port at once.
  QAction* ActionSendAll = nullptr;
  QAction* ActionTrace = nullptr;  // checkable, on the port list's and history's context menus
  QAction* ActionRecord = nullptr; // "Production record...", on the same menus
  QAction* ActionStation = nullptr;  // "Station mode...", on the same menus; /STATION

  // The serial-number dialog (the caller keeps it). Until one is given the
  // serial-number step after an update and Alt+F10 do nothing.
  void SetSerialDialog(SerialDialog* dialog);
  const SerialRunState& SerialState() const { return serial_state_; }

 signals:
  void SendFinished();  // an update run is over and the window idle again
  void DetectionFinished();  // a detection run is over, its thread joined
  void SerialFinished();  // Set Serial's run is over, its thread joined
  void RecordStartLinesShown();  // what the record said at start-up is in the history

 public slots:
  void Timer1Timer();
  void FormKeyDown(int key);
  void ActionSendExecute();
  void ActionStopExecute();
  void ActionDetectExecute();
  void ActionStopDetectExecute();
  void ActionRefreshComExecute();
  void ActionOpenfileExecute();
  void ActionReloadExecute();
  void ActionSearchExecute();
  void ActionShowInfoExecute();
  void ActionSerialExecute();
  void ActionTraceExecute();
  void ComboBoxMSGDropDown();
  void ComboBoxMSGCloseUp();

 protected:
  void closeEvent(QCloseEvent* event) override;  // FormCloseQuery, FormClose
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The layout (loader_window_layout.cpp).
  void BuildWindow();
  void BuildControls();
  void BuildActions();
  QAction* MakeAction(const QString& caption, const QString& hint, const QKeySequence& key,
                      void (TFormLoaderMain::*slot)());
  void ShowPackage();
  void ShowLabelInfo();
  void OnSendFinished(const std::optional<std::string>& error);
  void OnDetectionFinished(const std::optional<std::string>& error);
  void OnSerialFinished(const std::optional<std::string>& error);
  // An update, a detection or a number being written is on.
  bool Busy() const;
  std::vector<PortRow> PortRows() const;
  // The start-up script's steps.
  bool StartUpdate() override;
  void StartDetection() override;
  void OpenStation() override;
  std::string UpdateNotStartedReason() override;
  void SetExitCode(int code) override;
  void HistoryLine(const std::string& line) override;
  void ActionRecordExecute();
  void ActionStationExecute();

  WindowPrompts& prompts_;
  bootloader::BootloaderSession& session_;
  LoaderUiBridge bridge_;
  CommandLineParams params_;
  UpdateRunState state_;  // the worker's alone while a run is on
  PortList ports_;        // window thread only
  std::unique_ptr<UpdateRun> run_;
  std::unique_ptr<DetectionRun> detection_;
  std::unique_ptr<RunRecorder> recorder_;  // fed by the update and serial-number runs
  std::vector<std::string> record_start_lines_;  // the record's start-up news come before FormCreate
  bool history_started_ = false;                 // FormCreate has cleared the history
  bool record_start_arrived_ = false;            // the record's start-up thread has answered
  RecordDialog* record_dialog_ = nullptr;
  QString csv_path_;
  bool close_after_serial_ = false;
  std::atomic<bool> nobody_to_ask_{false};  // /START /CLOSE: a device of another kind is refused unasked
  WindowControls controls_;

  PortListModel* port_model_ = nullptr;
  AnchorKeeper* anchors_ = nullptr;
  ActionLink* detect_link_ = nullptr;

  QString info_text_;   // InfoText
  QString info_text2_;  // InfoText2
  bool buttons_active_ = true;
  bool send_processed_ = false;
  bool do_blink_ = false;
  unsigned blink_color_ = 0x0000FF;  // red, as blue-green-red
  int btn_stop_tag_ = 0;
  bool in_startup_ = false;
  bool terminate_requested_ = false;
  std::function<void()> terminate_handler_;
  WindowThreadBoxes thread_boxes_;
  std::unique_ptr<WindowThreadSerialDialog> thread_dialog_;
  std::unique_ptr<SerialRun> serial_run_;
  SerialRunState serial_state_;  // the update thread's while a run is on
  QString trace_path_;           // where the last port trace went
  // Last: its threads end before anything they use goes. The detection's may
  // outlive FSearchMode (a cancelled probe still ends); Set Serial's has the
  // port and the record server, its dialog and boxes come to this thread; the
  // record's start lines ask the server there.
  WindowWorkers workers_;
};

// The percentage a progress value shows: halves go to the even neighbour.
int ProgressPercent(double x);

}  // namespace varo::gui
