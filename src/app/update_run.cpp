// The firmware update run over the selected ports: states, exit code, cancel.
#include "app/update_run.h"

#include <optional>

#include "app/port_probe.h"
#include "app/update_recording.h"
#include "serial/visible_text.h"
#include "serial/same_port.h"
#include "serial/wording.h"

namespace varo {

WindowControls ControlsFor(WindowMode mode) {
  WindowControls c;
  switch (mode) {
    case WindowMode::Idle:
      break;
    case WindowMode::Searching:
      c.send_enabled = false;
      c.stop_enabled = false;
      c.detect_enabled = false;
      c.stop_detect_enabled = true;
      c.f3_stops_detect = true;
      c.detect_button_stops = true;
      c.detect_bold = true;
      c.timer_enabled = false;
      c.port_edit_enabled = false;
      c.port_list_enabled = false;
      break;
    case WindowMode::Updating:
      c.send_visible = false;
      c.stop_visible = true;
      c.send_enabled = false;
      c.detect_enabled = false;
      c.port_edit_enabled = false;
      c.port_list_enabled = false;
      c.buttons_active = false;
      c.history_dropped = true;
      break;
  }
  return c;
}


void ConnectLoaderHooks(bootloader::BootloaderSession& session, LoaderUi* ui) {
  if (ui == nullptr) {
    session.SetMessageHook({});
    session.SetProgressHook({});
    return;
  }
  session.SetMessageHook([ui](const std::string& text) { ui->AddMessage(text); });
  session.SetProgressHook([ui](double x) { ui->SetProgress(x); });
}

const char* PortResultText(PortResult result) {
  switch (result) {
    case PortResult::kUpdated: return "updated";
    case PortResult::kFailed: return "failed";
    case PortResult::kCancelled: return "cancelled";
    case PortResult::kNotStarted: return "not started";
    case PortResult::kRefused: return "refused";
  }
  return "failed";
}

namespace {

PortResult ResultOf(bool ok, bootloader::SessionFailure failure) {
  return ok ? PortResult::kUpdated
            : failure == bootloader::SessionFailure::kCancelled ? PortResult::kCancelled : PortResult::kFailed;
}

// The last history line of a run that may have left devices in their
// bootloader: the live power prompt is gone by then.
void TellDevicesLeftWaiting(LoaderUi& ui, const std::vector<std::string>& ports) {
  if (ports.empty()) return;
  std::string names;
  for (const auto& p : ports) names += (names.empty() ? "" : ", ") + p;
  if (ports.size() == 1)
    ui.AddMessage("The device at " + names +
                  " may be left waiting in its bootloader: switch its power off and on, then update it again");
  else
    ui.AddMessage("The devices at " + names +
                  " may be left waiting in their bootloaders: switch their power off and on, then update them again");
}

}  // namespace

UpdateRun::UpdateRun(LoaderUi& ui, UpdateRunState& state, bootloader::BootloaderSession& session)
    : ui_(ui), state_(state), session_(session) {}

void UpdateRun::SetSerialService(SerialRun& serial, SerialRunState& serialState) {
  serial_step_ = [this, &serial, &serialState](int mode) {
    serialState.PortName = state_.PortName;
    TakePackageFields(serialState, *state_.Package);
    serial.SetSerial(mode, serialState);
  };
}

const std::string& UpdateRun::CurrentPortName() const {
  return ports_ != nullptr ? ports_->PortName() : state_.PortName;
}

std::vector<PortRow> UpdateRun::ListRows() const { return ports_ != nullptr ? ports_->Rows() : std::vector<PortRow>{}; }

void UpdateRun::ShowPort(const std::string& name) {
  state_.PortName = name;
  if (ports_ != nullptr) ports_->SetPortName(name);
  ui_.ShowPortName(name);
}

bool UpdateRun::ActionSendUpdate() const { return ActionSendUpdate(ListRows()); }
void UpdateRun::ActionSendExecute() { ActionSendExecute(ListRows()); }
bool UpdateRun::ExecuteSend() { return ExecuteSend(ListRows()); }

bool UpdateRun::ActionSendUpdate(const std::vector<PortRow>& rows) const {
  bool any_selected = false;
  for (const auto& r : rows) any_selected = any_selected || r.selected;
  return (any_selected || !CurrentPortName().empty()) && !state_.Package->HexBuf.empty();
}

bool UpdateRun::ExecuteSend(const std::vector<PortRow>& rows) {
  if (Mode() != WindowMode::Idle || !ActionSendUpdate(rows)) return false;
  ActionSendExecute(rows);
  return true;
}

void UpdateRun::SetMode(WindowMode mode) {
  mode_.store(mode);
  ui_.ShowWindowState(mode, ControlsFor(mode));
  ui_.ProcessMessages();
}

void UpdateRun::Terminate() {
  terminate_.store(true);
  ui_.RequestTerminate();
}

void UpdateRun::ActionStopExecute() {
  // The run must see "no further port" by the time the session ends on the
  // cancel; the other order let a Cancel from another thread (Ctrl+C) lose the
  // race and the run go on with the next port.
  FabortCurOperatiion.store(true);
  CancelPort();
  CancelGang();
}

bool UpdateRun::CloseQuery() {
  if (!SendProcessed()) return true;
  CancelPort();
  CancelGang();
  return false;
}

bootloader::CancelHandle UpdateRun::NewPortToken() {
  std::lock_guard<std::mutex> lock(cancel_mutex_);
  port_cancel_ = bootloader::NewCancelToken();
  if (FabortCurOperatiion.load()) port_cancel_->Cancel();
  session_.SetCancelToken(port_cancel_);
  return port_cancel_;
}

void UpdateRun::CancelPort() {
  std::lock_guard<std::mutex> lock(cancel_mutex_);
  port_cancel_->Cancel();
  session_.RequestCancel();
}

std::string UpdateRun::NotStartedReason() const { return NotStartedReason(ListRows()); }

std::string UpdateRun::NotStartedReason(const std::vector<PortRow>& rows) const {
  if (state_.Package->HexBuf.empty()) return "Update not started: no firmware loaded";
  if (!ActionSendUpdate(rows)) return "Update not started: no port selected or named";
  return {};
}

std::vector<std::string> UpdateRun::Targets(const std::vector<PortRow>& rows) {
  // With no row selected, a port named by /P or /LASTPORT is the one to update.
  const std::string& named = CurrentPortName();
  std::vector<std::string> names;
  for (const auto& r : rows) {
    if (!r.selected) continue;
    // The row the named port leads to keeps the name the user gave.
    names.push_back(!named.empty() && serial::SamePort(r.name, named) ? named : r.name);
  }
  if (names.empty() && !named.empty()) names.push_back(named);
  // Two names of one device would write it twice, or race for it at once.
  std::vector<serial::DuplicatePort> dropped;
  names = serial::DistinctPorts(names, &dropped);
  for (const auto& d : dropped) ui_.AddMessage(d.name + " is the same port as " + d.same_as + ": updated once");
  return names;
}

bool UpdateRun::BootSpeedMissing() {
  if (state_.Package->PortSpeed != 0) return false;
  ui_.AddMessage(ErrorLine("the package's bootloader line speed (BootLoaderPortSpeed) is 0: no port was tried"));
  state_.ExitCode = 1;
  return true;
}

void UpdateRun::ActionSendExecute(const std::vector<PortRow>& rows) {
  try {
    SendToPorts(rows);
  } catch (const std::exception& e) {
    // The window's thread must not end with it.
    state_.ExitCode = 1;
    ui_.AddMessage(ErrorLine(e.what()));
    SetMode(WindowMode::Idle);
  }
}

void UpdateRun::SendToPorts(const std::vector<PortRow>& rows) {
  outcomes_.clear();
  // A package that no longer loads leaves nothing sound to send: the run
  // touches no device and fails with the package's error.
  if (!LoadConfigBin(state_.parFileName, state_.Package, [this](const std::string& line) { ui_.AddMessage(line); },
                     sources_)) {
    state_.ExitCode = 1;
    if (state_.parClose) Terminate();
    return;
  }
  const bootloader::FirmwareJob job = FirmwareJobOf(*state_.Package);

  const std::vector<std::string> targets = Targets(rows);

  SetMode(WindowMode::Updating);
  FabortCurOperatiion.store(false);
  if (parallel_) {
    RunParallel(targets);
    if (state_.parClose) Terminate();
    SetMode(WindowMode::Idle);
    return;
  }

  bool end_at_once = false;
  bool all_ok = true;
  std::vector<std::string> left_waiting;
  for (const auto& name : targets) {
    if (FabortCurOperatiion.load()) break;
    ShowPort(name);
    session_.ReportProgress(0);
    if (state_.PortName.empty() || BootSpeedMissing()) {
      end_at_once = true;
      break;
    }
    state_.LastSendPort = state_.PortName;
    PortOutcome outcome;
    outcome.port = state_.PortName;
    // Made before the device is asked: a cancel meanwhile keeps it from its reset.
    const bootloader::CancelHandle cancel = NewPortToken();
    // The record's row names the unit; a device already in its bootloader does not answer.
    DeviceCheck check = ReadDevice(state_.PortName);
    outcome.device = std::move(check.device);
    if (!check.refusal.empty()) {
      ui_.AddMessage(outcome.port + ": " + check.refusal);
      outcome.result = PortResult::kRefused;
      outcome.error = check.refusal;
      all_ok = false;
      state_.ExitCode = 1;
      outcomes_.push_back(outcome);
      session_.ReportProgress(-1);
      continue;
    }
    if (!check.forced.empty()) ui_.AddMessage(outcome.port + ": " + check.forced);
    const auto started = std::chrono::system_clock::now();
    bootloader::FirmwareJob own = job;
    own.portName = state_.PortName;
    outcome.session = session_.Transfer(own, cancel);
    outcome.report = outcome.session.report;
    outcome.error = outcome.session.error;
    if (!check.forced.empty() && !outcome.session.updated) outcome.error = check.forced + "; " + outcome.error;
    // A device that did not report success was not updated: no serial
    // number for it, and the run has failed.
    if (outcome.session.updated) {
      try {
        if (state_.parAutoClose) {
          Terminate();
        } else if (serial_step_) {
          serial_step_(state_.parTrySerial ? 1 : 0);
        }
        outcome.ok = true;
      } catch (const std::exception& e) {
        outcome.error = e.what();
        session_.ReportError(e.what());
      }
    } else if (outcome.session.failure != bootloader::SessionFailure::kClosingReport) {
      // The device's own verdict is in the history already.
      session_.ReportError(outcome.error);
    }
    const auto ended = std::chrono::system_clock::now();
    outcome.result = ResultOf(outcome.ok, outcome.session.failure);
    outcome.seconds = std::chrono::duration<double>(ended - started).count();
    outcome.blocks = outcome.session.blocks;
    outcome.resends = outcome.session.resends;
    if (!outcome.ok && outcome.session.may_wait_in_bootloader) left_waiting.push_back(outcome.port);
    all_ok = all_ok && outcome.ok;
    state_.ExitCode = all_ok ? 0 : 1;
    if (recorder_ != nullptr)
      RecordPort(*recorder_, ui_,
                 AttemptFacts(outcome.port, outcome.session, outcome.ok, outcome.error, started, ended,
                              outcome.seconds, outcome.device));
    outcomes_.push_back(outcome);
    session_.ReportProgress(-1);
  }
  AddNotStarted(targets);
  TellDevicesLeftWaiting(ui_, left_waiting);
  if (!end_at_once && state_.parClose) Terminate();
  SetMode(WindowMode::Idle);
}

DeviceCheck UpdateRun::ReadDevice(const std::string& port) const {
  DeviceCheck check;
  check.device = ReadDeviceFacts(port, ProbeSettingsOf(*state_.Package));
  const DeviceFacts& facts = check.device;
  // A silent device (one waiting in its bootloader, say) is updated as ever:
  // that is how such a unit is recovered. A package naming no kind checks none.
  if (!facts.ident.empty() && !facts.of_package && !state_.Package->Record.DeviceIdentStr.empty()) {
    const std::string refusal = "not a device of this package: " + wire::VisibleText(facts.ident);
    if (!foreign_override_ || !foreign_override_(port, refusal)) {
      check.refusal = refusal;
      return check;
    }
    check.forced = "forced: " + refusal;
  }
  // Asked just before the reset: the attempt's start goes into the record
  // now, so a run killed mid-update leaves its trace. Trouble with the record
  // is told by the end's row.
  UpdateAttemptFacts start;
  start.port = port;
  start.started = std::chrono::system_clock::now();
  start.device_ident = facts.ident;
  start.device_serial = facts.serial;
  start.device_asked = true;
  if (recorder_ != nullptr) (void)recorder_->RecordUpdateStart(start);
  return check;
}

void UpdateRun::AddNotStarted(const std::vector<std::string>& targets) {
  for (std::size_t i = outcomes_.size(); i < targets.size(); ++i) {
    PortOutcome o;
    o.port = targets[i];
    o.result = PortResult::kNotStarted;
    o.error = FabortCurOperatiion.load() ? kCancelledBeforeStart : "the run ended before this port";
    outcomes_.push_back(o);
  }
}

void UpdateRun::CancelGang() {
  std::lock_guard<std::mutex> lock(gang_mutex_);
  if (gang_ != nullptr) gang_->CancelAll();
}

void UpdateRun::RunParallel(const std::vector<std::string>& targets) {
  reports_.clear();
  std::vector<std::string> ports;
  for (const auto& name : targets) {
    if (!name.empty()) ports.push_back(name);
  }
  ui_.SetProgress(0);
  // As the one-by-one run: without a boot speed no port is tried.
  if (ports.empty() || BootSpeedMissing()) {
    AddNotStarted(targets);
    return;
  }
  state_.LastSendPort = ports.back();

  const bootloader::FirmwareJob job = FirmwareJobOf(*state_.Package);
  GangUpdate gang(ui_);
  const auto started = std::chrono::system_clock::now();
  gang.SetPortStatesHook(port_states_hook_);
  // Each port's thread asks its device who it is, then resets it.
  gang.SetDeviceReader([this](const std::string& port) { return ReadDevice(port); });
  {
    std::lock_guard<std::mutex> lock(gang_mutex_);
    gang_ = &gang;
  }
  if (FabortCurOperatiion.load()) gang.CancelAll();
  try {
    reports_ = gang.Run(ports, job);
  } catch (...) {
    std::lock_guard<std::mutex> lock(gang_mutex_);
    gang_ = nullptr;
    throw;
  }
  {
    std::lock_guard<std::mutex> lock(gang_mutex_);
    gang_ = nullptr;
  }

  // The serial-number step needs a person (or the one serial log) at a time:
  // after every transfer, port by port. A Cancel skips it.
  bool all_ok = true;
  std::vector<std::string> left_waiting;
  for (auto& r : reports_) {
    const bool transferred = r.ok;  // its new firmware runs, whatever the serial step does
    if (r.ok && !FabortCurOperatiion.load()) {
      ShowPort(r.port);
      if (state_.parAutoClose) {
        Terminate();
      } else if (serial_step_) {
        try {
          serial_step_(state_.parTrySerial ? 1 : 0);
        } catch (const std::exception& e) {
          r.ok = false;
          r.error = e.what();
          ui_.AddMessage(r.port + ": " + ErrorLine(r.error));
        }
      }
    }
    all_ok = all_ok && r.ok;
    PortOutcome o;
    o.port = r.port;
    o.ok = r.ok;
    o.error = r.error;
    o.report = r.report;
    o.result = r.refused   ? PortResult::kRefused
               : r.started ? ResultOf(r.ok, r.session.failure)
                           : PortResult::kNotStarted;
    o.blocks = r.blocks;
    o.resends = r.resends;
    o.seconds = r.seconds;
    o.device = r.device;
    o.session = r.session;
    if (r.started && !transferred && r.session.may_wait_in_bootloader) left_waiting.push_back(r.port);
    outcomes_.push_back(o);
    if (recorder_ != nullptr && r.started) {
      const auto ended = started + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                       std::chrono::duration<double>(r.seconds));
      RecordPort(*recorder_, ui_, AttemptFacts(r.port, r.session, r.ok, r.error, started, ended, r.seconds, r.device));
    }
  }
  state_.ExitCode = all_ok ? 0 : 1;
  TellDevicesLeftWaiting(ui_, left_waiting);
  ui_.SetProgress(-1);
}

}  // namespace varo
