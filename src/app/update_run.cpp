// The firmware update run over the selected ports: states, exit code, cancel.
#include "app/update_run.h"

#include <algorithm>
#include <exception>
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
  {
    std::lock_guard<std::mutex> lock(cancel_mutex_);
    run_cancel_->Cancel();
  }
  CancelRunningPorts();
}

bool UpdateRun::CloseQuery() {
  if (!SendProcessed()) return true;
  CancelRunningPorts();
  return false;
}

bootloader::CancelHandle UpdateRun::NewPortToken() {
  std::lock_guard<std::mutex> lock(cancel_mutex_);
  bootloader::CancelHandle token = bootloader::NewCancelToken();
  if (FabortCurOperatiion.load()) token->Cancel();
  port_cancels_.push_back(token);
  return token;
}

void UpdateRun::CancelRunningPorts() {
  std::lock_guard<std::mutex> lock(cancel_mutex_);
  // A port that has ended ignores its cancel.
  for (const auto& token : port_cancels_) token->Cancel();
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
  } catch (...) {
    // The window's thread must not end with it.
    state_.ExitCode = 1;
    const std::string failure = FailureOf([e = std::current_exception()] { std::rethrow_exception(e); });
    // A window that fails again here is not told more.
    (void)FailureOf([&] { ui_.AddMessage(ErrorLine(failure)); });
    (void)FailureOf([this] { SetMode(WindowMode::Idle); });
  }
}

// One run's working state, shared by the caller's thread and the ports' own.
struct UpdateRun::Pass {
  bool at_once = false;
  PackageRef package;  // as loaded for this run: the window may load another meanwhile
  bootloader::FirmwareJob job;
  std::vector<std::string> ports;
  std::vector<PortState> states;   // caller's thread only
  std::vector<std::string> left_waiting;
  bool all_ok = true;
  // A port's own line: at once, every line names its port.
  std::string Line(std::size_t i, const std::string& text) const { return at_once ? ports[i] + ": " + text : text; }
};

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
  Pass pass;
  pass.at_once = parallel_.load();
  pass.package = state_.Package;
  pass.job = FirmwareJobOf(pass.package);
  const std::vector<std::string> targets = Targets(rows);
  for (const auto& name : targets) {
    if (!name.empty()) pass.ports.push_back(name);
  }

  SetMode(WindowMode::Updating);
  FabortCurOperatiion.store(false);
  {
    std::lock_guard<std::mutex> lock(cancel_mutex_);
    run_cancel_ = bootloader::NewCancelToken();
    // A Cancel that came since the flag went down is kept.
    if (FabortCurOperatiion.load()) run_cancel_->Cancel();
    port_cancels_.clear();
  }
  if (pass.at_once) ui_.SetProgress(0);
  // Without a boot speed no port is tried.
  if (pass.ports.empty() || BootSpeedMissing()) {
    state_.ExitCode = 1;
    AddNotStarted(targets);
    if (pass.at_once) ui_.SetProgress(-1);
    if (state_.parClose) Terminate();
    SetMode(WindowMode::Idle);
    return;
  }
  if (pass.at_once) state_.LastSendPort = pass.ports.back();
  session_.SetLinkFactory(links_);
  outcomes_.resize(pass.ports.size());
  for (const auto& name : pass.ports) pass.states.push_back(PortState{name, 0, false, false});

  PortRunEngine engine(pass.at_once ? kMaxPortsAtOnce : 1, run_cancel_);
  PortRunEngine::Steps steps;
  steps.before = [&](std::size_t i) {
    // A port the engine will not start is not shown as the current one.
    if (pass.at_once || run_cancel_->Cancelled()) return true;
    ShowPort(pass.ports[i]);
    session_.ReportProgress(0);
    state_.LastSendPort = pass.ports[i];
    return true;
  };
  steps.work = [&](std::size_t i, const PortRunEngine::Post& post) { UpdatePort(pass, i, post); };
  steps.finish = [&](std::size_t i, PortRunEnd end, const std::string& failure) {
    PortEnded(pass, i, end, failure);
    return true;
  };
  steps.tick = [this] { ui_.ProcessMessages(); };
  engine.Run(pass.ports.size(), steps);

  // The serial-number step needs a person (or the one serial log) at a time:
  // at once, it follows every transfer, port by port.
  if (pass.at_once) {
    for (std::size_t i = 0; i < pass.ports.size(); ++i) CompletePort(pass, i);
    ui_.SetProgress(-1);
  }
  state_.ExitCode = pass.all_ok ? 0 : 1;
  TellDevicesLeftWaiting(ui_, pass.left_waiting);
  if (state_.parClose) Terminate();
  SetMode(WindowMode::Idle);
}

void UpdateRun::UpdatePort(Pass& pass, std::size_t i, const PortRunEngine::Post& post) {
  PortOutcome& o = outcomes_[i];
  o.port = pass.ports[i];
  const auto say = [&](const std::string& line) { post([this, line] { ui_.AddMessage(line); }); };
  // Made before the device is asked: a cancel meanwhile keeps it from its reset.
  const bootloader::CancelHandle cancel = NewPortToken();
  // The record's row names the unit; a device already in its bootloader does not answer.
  DeviceCheck check = ReadDevice(o.port);
  o.device = std::move(check.device);
  if (!check.refusal.empty()) {
    o.result = PortResult::kRefused;
    o.error = check.refusal;
    say(o.port + ": " + check.refusal);
    return;
  }
  if (!check.forced.empty()) say(o.port + ": " + check.forced);
  // A cancel before the session began leaves the port as it was.
  if (cancel->Cancelled()) {
    o.result = PortResult::kNotStarted;
    o.error = kCancelledBeforeStart;
    return;
  }
  // Asked just before the reset: the attempt's start goes into the record
  // now, so a run killed mid-update leaves its trace. Trouble with the record
  // is told by the end's row.
  if (recorder_ != nullptr) (void)recorder_->RecordUpdateStart(AttemptStart(o.port, o.device, pass.package));

  bootloader::FirmwareJob own = pass.job;
  own.portName = o.port;
  o.result = PortResult::kFailed;
  o.started = std::chrono::system_clock::now();
  if (pass.at_once) {
    bootloader::BootloaderSession session;
    session.SetLinkFactory(links_);
    session.SetMessageHook([&](const std::string& text) { say(pass.Line(i, text)); });
    session.SetProgressHook([&pass, i, &post, this](double x) {
      post([this, &pass, i, x] {
        pass.states[i].progress = x;
        ShowStates(pass);
      });
    });
    o.session = session.Transfer(own, cancel);
  } else {
    o.session = session_.Transfer(own, cancel);
  }
  o.ended = std::chrono::system_clock::now();
  o.seconds = std::chrono::duration<double>(o.ended - o.started).count();
  o.report = o.session.report;
  o.error = o.session.error;
  o.blocks = o.session.blocks;
  o.resends = o.session.resends;
  o.result = ResultOf(o.session.updated, o.session.failure);
  // The record keeps the override of a flash that then failed.
  if (!check.forced.empty() && !o.session.updated) o.error = check.forced + "; " + o.error;
}

void UpdateRun::PortEnded(Pass& pass, std::size_t i, PortRunEnd end, const std::string& failure) {
  PortOutcome& o = outcomes_[i];
  o.port = pass.ports[i];
  if (end == PortRunEnd::kNotStarted) {
    o.result = PortResult::kNotStarted;
    o.error = kCancelledBeforeStart;
  } else if (end == PortRunEnd::kFailed) {
    // Its own work failed (not its session, which raises nothing): the port
    // failed, the others go on; a device already reset may wait in its loader.
    const bool began = o.started != std::chrono::system_clock::time_point{};
    o.result = PortResult::kFailed;
    o.error = o.session.error = failure;
    o.session.failure = bootloader::SessionFailure::kHangUp;
    o.session.may_wait_in_bootloader = began;
    if (began && o.ended == std::chrono::system_clock::time_point{}) o.ended = std::chrono::system_clock::now();
  }
  // A device's own "update fail." is in its lines already.
  if (o.Tried() && !o.session.updated && o.session.failure != bootloader::SessionFailure::kClosingReport)
    ui_.AddMessage(pass.Line(i, ErrorLine(o.error)));
  if (pass.at_once && o.result == PortResult::kNotStarted) ui_.AddMessage(pass.Line(i, "not started: " + o.error));
  if (pass.at_once) {
    pass.states[i].finished = true;
    pass.states[i].ok = o.session.updated;
    ShowStates(pass);
    return;
  }
  CompletePort(pass, i);
  if (end != PortRunEnd::kNotStarted) session_.ReportProgress(-1);
}

void UpdateRun::CompletePort(Pass& pass, std::size_t i) {
  PortOutcome& o = outcomes_[i];
  // A device that did not report success was not updated: no serial number
  // for it, and the run has failed. A Cancel skips the step; the new firmware
  // runs all the same.
  o.ok = o.session.updated && FabortCurOperatiion.load();
  if (o.session.updated && !o.ok) {
    if (pass.at_once) ShowPort(o.port);
    try {
      if (state_.parAutoClose) {
        Terminate();
      } else if (serial_step_) {
        serial_step_(state_.parTrySerial ? 1 : 0);
      }
      o.ok = true;
    } catch (const std::exception& e) {
      o.error = e.what();
      ui_.AddMessage(pass.Line(i, ErrorLine(o.error)));
    }
  }
  if (o.Tried()) o.result = ResultOf(o.ok, o.session.failure);
  if (o.Tried() && !o.session.updated && o.session.may_wait_in_bootloader) pass.left_waiting.push_back(o.port);
  pass.all_ok = pass.all_ok && o.ok;
  if (recorder_ != nullptr && o.Tried()) RecordPort(*recorder_, ui_, AttemptFacts(o, pass.package));
}

void UpdateRun::ShowStates(Pass& pass) {
  // While any port waits for its loader the window shows the running bar and
  // the power hint; otherwise the mean of the fractions.
  double sum = 0;
  std::optional<double> waiting;
  for (const auto& st : pass.states) {
    if (!st.finished && st.progress > 1 && !waiting) waiting = st.progress;
    sum += st.finished ? 1.0 : std::max(0.0, st.progress);
  }
  ui_.SetProgress(waiting ? *waiting : sum / static_cast<double>(pass.states.size()));
  if (port_states_hook_) port_states_hook_(pass.states);
}

DeviceCheck UpdateRun::ReadDevice(const std::string& port) const {
  DeviceCheck check;
  check.device = ReadDeviceFacts(port, ProbeSettingsOf(*state_.Package), links_);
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

}  // namespace varo
