// The firmware update run over the selected ports: states, exit code, cancel.
#include "app/update_run.h"

#include <optional>

#include "app/port_probe.h"
#include "app/update_recording.h"
#include "package/UnitFirmwareConfig.h"
#include "serial/same_port.h"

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

serial::LineSettings DeviceLineSettings(std::int32_t speed, std::int32_t parity) {
  return serial::BinaryLine(static_cast<std::uint32_t>(speed), static_cast<std::uint8_t>(parity & 0xFF));
}

const char* PortResultText(PortResult result) {
  switch (result) {
    case PortResult::kUpdated: return "updated";
    case PortResult::kFailed: return "failed";
    case PortResult::kCancelled: return "cancelled";
    case PortResult::kNotStarted: return "not started";
  }
  return "failed";
}

namespace {

bool IsCancel(const std::string& error) { return error == bootloader::EAbort().what(); }

PortResult ResultOf(bool ok, const std::string& error) {
  return ok ? PortResult::kUpdated : IsCancel(error) ? PortResult::kCancelled : PortResult::kFailed;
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
    TakePackageFields(serialState, state_.Package);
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
  return (any_selected || !CurrentPortName().empty()) && !state_.Package.HexBuf.empty();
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
  ++cancel_requests_;
  session_.RequestCancel();
  CancelGang();
}

bool UpdateRun::CloseQuery() {
  if (!SendProcessed()) return true;
  ++cancel_requests_;
  session_.RequestCancel();
  CancelGang();
  return false;
}

std::string UpdateRun::NotStartedReason() const { return NotStartedReason(ListRows()); }

std::string UpdateRun::NotStartedReason(const std::vector<PortRow>& rows) const {
  if (state_.Package.HexBuf.empty()) return "Update not started: no firmware loaded";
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
  if (state_.Package.PortSpeed != 0) return false;
  ui_.AddMessage("Ошибка: the package's bootloader line speed (BootLoaderPortSpeed) is 0: no port was tried");
  state_.ExitCode = 1;
  return true;
}

void UpdateRun::ActionSendExecute(const std::vector<PortRow>& rows) {
  outcomes_.clear();
  // A package that no longer loads leaves nothing sound to send: the run
  // touches no device and fails with the package's error.
  if (!LoadConfigBin(state_.parFileName, state_.Package, [this](const std::string& line) { ui_.AddMessage(line); },
                     sources_)) {
    state_.ExitCode = 1;
    if (state_.parClose) Terminate();
    return;
  }
  const LoadedPackage& pkg = state_.Package;
  const serial::LineSettings device = DeviceLineSettings(pkg.DetectPortSpeed, pkg.DetectPortParity);
  // The device gets the package's own bytes; the loaded package's texts are
  // converted for display and would not survive the way back in every locale.
  const TDataBuf reset_command = PackageConfig.DeviceResetKeyBin;
  const std::string loader_login = PackageConfig.LoaderLogin;
  const std::string loader_wake = PackageConfig.LoaderPasw;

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
    // The record's row names the unit; a device already in its bootloader does not answer.
    // A session forgets a cancel asked for before it began: one asked for
    // meanwhile keeps this device from its reset.
    const unsigned cancels_before = cancel_requests_.load();
    if (recorder_ != nullptr) outcome.device = ReadDevice(state_.PortName);
    const bool cancelled_before_reset = cancel_requests_.load() != cancels_before;
    // With a recorder, the session reports through a ui that counts them.
    std::optional<TallyingUi> tally;
    if (recorder_ != nullptr) ConnectLoaderHooks(session_, &tally.emplace(ui_));
    const auto started = std::chrono::system_clock::now();
    bool in_bootloader = true;  // the device may be left waiting in its bootloader
    try {
      if (cancelled_before_reset) {
        in_bootloader = false;  // asked, never reset
        throw bootloader::EAbort();
      }
      const bootloader::SessionOutcome session =
          session_.SendFirmware(state_.PortName, pkg.PortSpeed, pkg.BootLoaderTO, pkg.FrameTO, loader_login,
                                loader_wake, pkg.HexBuf, reset_command, device);
      outcome.report = session.report;
      // A device that did not report success was not updated: no serial
      // number for it, and the run has failed.
      if (session.updated) {
        in_bootloader = false;  // its new firmware runs, whatever the serial step does
        if (state_.parAutoClose) {
          Terminate();
        } else if (serial_step_) {
          serial_step_(state_.parTrySerial ? 1 : 0);
        }
        outcome.ok = true;
      } else {
        outcome.error = bootloader::kUpdateInterrupted;
      }
    } catch (const std::exception& e) {
      in_bootloader = in_bootloader && dynamic_cast<const bootloader::EPortOpen*>(&e) == nullptr;
      outcome.error = e.what();
      session_.ReportError(e.what());
    }
    const auto ended = std::chrono::system_clock::now();
    outcome.result = ResultOf(outcome.ok, outcome.error);
    outcome.seconds = std::chrono::duration<double>(ended - started).count();
    if (!outcome.ok && in_bootloader) left_waiting.push_back(outcome.port);
    all_ok = all_ok && outcome.ok;
    state_.ExitCode = all_ok ? 0 : 1;
    if (tally) {
      ConnectLoaderHooks(session_, &ui_);
      const SessionTally& t = tally->Single();
      outcome.blocks = t.Blocks(outcome.ok, pkg.HexBuf.size());
      outcome.resends = t.resends;
      RecordPort(*recorder_, ui_,
                 {outcome.port, started, ended, outcome.ok, false, outcome.error, t.closing_report, outcome.blocks,
                  outcome.resends, outcome.seconds, outcome.device.ident, outcome.device.serial, true, {}});
    }
    outcomes_.push_back(outcome);
    session_.ReportProgress(-1);
  }
  AddNotStarted(targets);
  TellDevicesLeftWaiting(ui_, left_waiting);
  if (!end_at_once && state_.parClose) Terminate();
  SetMode(WindowMode::Idle);
}

DeviceFacts UpdateRun::ReadDevice(const std::string& port) const {
  const LoadedPackage& pkg = state_.Package;
  // The package's own bytes, as detection compares them.
  const DeviceFacts facts =
      ReadDeviceFacts(port, {PackageConfig.DeviceIdentStr, pkg.DetectPortSpeed, pkg.DetectPortParity});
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
  return facts;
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
  const LoadedPackage& pkg = state_.Package;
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

  bootloader::FirmwareJob job;
  job.bootSpeed = pkg.PortSpeed;
  job.bootTimeoutMs = pkg.BootLoaderTO;
  job.frameTimeoutMs = pkg.FrameTO;
  // The package's own bytes, as the one-by-one run sends them.
  job.identity = PackageConfig.LoaderLogin;
  job.wake = PackageConfig.LoaderPasw;
  job.image = pkg.HexBuf;
  job.resetCommand = PackageConfig.DeviceResetKeyBin;
  job.deviceSettings = DeviceLineSettings(pkg.DetectPortSpeed, pkg.DetectPortParity);

  // With a recorder, the gang reports through a ui that keeps each port's closing report.
  TallyingUi tally(ui_);
  for (const auto& p : ports) tally.ExpectPort(p);
  GangUpdate gang(recorder_ != nullptr ? static_cast<LoaderUi&>(tally) : ui_);
  const auto started = std::chrono::system_clock::now();
  gang.SetPortStatesHook(port_states_hook_);
  // Each port's thread asks its device who it is, then resets it.
  if (recorder_ != nullptr) gang.SetDeviceReader([this](const std::string& port) { return ReadDevice(port); });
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
          ui_.AddMessage(r.port + ": Ошибка: " + r.error);
        }
      }
    }
    all_ok = all_ok && r.ok;
    PortOutcome o;
    o.port = r.port;
    o.ok = r.ok;
    o.error = r.error;
    o.report = r.report;
    o.result = r.started ? ResultOf(r.ok, r.error) : PortResult::kNotStarted;
    o.blocks = r.blocks;
    o.resends = r.resends;
    o.seconds = r.seconds;
    o.device = r.device;
    if (r.started && !transferred && r.port_opened) left_waiting.push_back(r.port);
    outcomes_.push_back(o);
    if (recorder_ != nullptr && r.started) {
      const auto ended = started + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                       std::chrono::duration<double>(r.seconds));
      RecordPort(*recorder_, ui_,
                 {r.port, started, ended, r.ok, false, r.error, tally.Port(r.port).closing_report, r.blocks,
                  r.resends, r.seconds, r.device.ident, r.device.serial, true, {}});
    }
  }
  state_.ExitCode = all_ok ? 0 : 1;
  TellDevicesLeftWaiting(ui_, left_waiting);
  ui_.SetProgress(-1);
}

}  // namespace varo
