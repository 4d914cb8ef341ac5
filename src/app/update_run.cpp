#include "app/update_run.h"

#include "package/UnitFirmwareConfig.h"
#include "package/ansi_text.h"

namespace varo {

WindowControls ControlsFor(WindowMode mode) {
  WindowControls c;
  if (mode == WindowMode::Updating) {
    c.sendVisible = false;
    c.stopVisible = true;
    c.sendEnabled = false;
    c.detectEnabled = false;
    c.portEditEnabled = false;
    c.portListEnabled = false;
    c.buttonsActive = false;
    c.historyDropped = true;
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
  serial::LineSettings s;
  s.baudRate = static_cast<std::uint32_t>(speed);
  s.flags = 1;  // binary only
  s.byteSize = 8;
  s.parity = static_cast<std::uint8_t>(parity & 0xFF);
  s.stopBits = serial::kStopBitsOne;
  return s;
}

UpdateRun::UpdateRun(LoaderUi& ui, UpdateRunState& state, bootloader::BootloaderSession& session)
    : ui_(ui), state_(state), session_(session) {}

bool UpdateRun::ActionSendUpdate(const std::vector<PortRow>& rows) const {
  bool anySelected = false;
  for (const auto& r : rows) anySelected = anySelected || r.selected;
  return (anySelected || !state_.PortName.empty()) && !state_.Package.HexBuf.empty();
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
  session_.RequestCancel();
  FabortCurOperatiion.store(true);
}

bool UpdateRun::CloseQuery() {
  if (!SendProcessed()) return true;
  session_.RequestCancel();
  return false;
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
  const TDataBuf resetCommand = PackageConfig.DeviceResetKeyBin;

  // With no row selected, a port named by /P or /LASTPORT is the one to update.
  std::vector<PortRow> targets = rows;
  bool anySelected = false;
  for (const auto& r : targets) anySelected = anySelected || r.selected;
  if (!anySelected && !state_.PortName.empty()) targets = {PortRow{state_.PortName, true}};

  SetMode(WindowMode::Updating);
  FabortCurOperatiion.store(false);

  bool endAtOnce = false;
  for (const auto& row : targets) {
    if (FabortCurOperatiion.load()) break;
    if (!row.selected) continue;
    state_.PortName = row.name;
    ui_.ShowPortName(row.name);
    session_.ReportProgress(0);
    if (state_.PortName.empty() || pkg.PortSpeed == 0) {
      endAtOnce = true;
      break;
    }
    state_.LastSendPort = state_.PortName;
    PortOutcome outcome{state_.PortName, false, {}};
    try {
      session_.SendFirmware(state_.PortName, pkg.PortSpeed, pkg.BootLoaderTO, pkg.FrameTO,
                            Utf8ToAnsi(pkg.LoaderLogin), Utf8ToAnsi(pkg.LoaderPasw), pkg.HexBuf, resetCommand,
                            device);
      if (state_.parAutoClose) {
        Terminate();
      } else if (serialStep_) {
        serialStep_(state_.parTrySerial ? 1 : 0);
      }
      state_.ExitCode = 0;
      outcome.ok = true;
    } catch (const std::exception& e) {
      state_.ExitCode = 1;
      outcome.error = e.what();
      session_.ReportError(e.what());
    }
    outcomes_.push_back(outcome);
    session_.ReportProgress(-1);
  }
  if (!endAtOnce && state_.parClose) Terminate();
  SetMode(WindowMode::Idle);
}

}  // namespace varo
