// A slot's work on its port: probes, its own bootloader session, the serial-number run, its record row.
#include "app/slot_device_work.h"

#include <algorithm>
#include <array>
#include <utility>

#include "app/message_box.h"
#include "app/port_probe.h"
#include "app/serial_dialog.h"
#include "app/serial_run.h"
#include "app/slot_ports.h"
#include "app/update_run.h"
#include "device/UnitDieselTerminalCOM.h"
#include "package/UnitFirmwareConfig.h"
#include "package/ansi_text.h"
#include "serial/ComPort31.h"

namespace varo {

namespace {

// A device waiting in its bootloader keeps sending "C" (or its login); this
// long a listen hears it.
constexpr std::int32_t kPresenceListenMs = 1000;
// Listens for up to 100 bytes in a 150-byte buffer, so a chatty device cannot overrun it.
constexpr std::size_t kListenBuffer = 150;
constexpr std::int32_t kListenLength = 100;

// Anything at all arrives at this speed.
bool HearsAnything(const std::string& port, std::int32_t speed) {
  serial::tComParam param = serial::DefaultDeviceComParam;
  param.Name = port;
  param.DCB = serial::BinaryLine(static_cast<std::uint32_t>(speed));
  serial::tRSTerminal term(param, false);
  // A port that will not open counts as silence, not as an error.
  if (!term.Initialized()) return false;
  term.SetTimeOut(static_cast<std::uint32_t>(kPresenceListenMs), 500);
  std::array<std::uint8_t, kListenBuffer> buf{};
  // Sends nothing (null buffer, length 0) and only reads: any byte that arrives within the listen
  // time counts as presence.
  return term.WriteReadSimple(nullptr, 0, buf.data(), kListenLength, kPresenceListenMs) > 0;
}

// Questions are answered No (a script never says Yes unasked); every box is a line.
class LineBoxes : public MessageBoxes {
 public:
  explicit LineBoxes(LoaderUi& ui) : ui_(ui) {}
  BoxAnswer ShowBox(const std::string& text, const std::string& caption, BoxIcon, BoxButtons buttons) override {
    std::string line = "[" + caption + "] ";
    for (char c : text) line += (c == '\r' || c == '\n') ? ' ' : c;
    ui_.AddMessage(line);
    // Only a box whose sole button is OK gets OK; every other button set gets No, so nothing is
    // confirmed without a person.
    return buttons == BoxButtons::kOk ? BoxAnswer::kOk : BoxAnswer::kNo;
  }

 private:
  LoaderUi& ui_;
};

// The serial-number dialog, answered with the proposed number: the log's next
// (under its lock) or the record server's.
class ProposalDialog : public SerialDialog {
 public:
  explicit ProposalDialog(std::string info) : info_(std::move(info)) {}
  bool doExecute(device::TDieselTerminalCOMSearch* aTerm, const std::string&, const std::string&, const std::string&,
                 int& aNewSer, std::string& aNewMemo, std::string& aNewHEX, bool) override {
    aNewHEX.clear();
    if (aTerm == nullptr || !aTerm->TerminalInitialized()) return false;  // Write needs a connection
    // As the dialog shows it: an empty log proposes 0, the dialog 1.
    aNewSer = std::clamp(aNewSer, 1, 65535);
    aNewMemo = info_;
    for (char& c : aNewMemo) {
      // Control characters such as tab or newline become spaces, so the memo stays on one line.
      if (static_cast<unsigned char>(c) < ' ') c = ' ';
    }
    return true;
  }

 private:
  std::string info_;
};

// Why a numbering did not end with the number in the device and in the log.
std::string NumberingError(const SerialOutcome& out) {
  // The first reason that applies wins: allocation error, then the refusal, then the write's
  // state, then logging, then the dialog.
  if (!out.allocation_error.empty()) return out.allocation_error;
  if (!out.refused.empty()) return out.refused;
  if (out.write == SerialWrite::kUnconfirmed)
    return "serial " + std::to_string(out.serial) + " acknowledged but not confirmed (logged UNCONFIRMED)";
  if (out.write == SerialWrite::kNotChanged) return "Serial not changed";
  if (out.changed && !out.logged) return "serial " + std::to_string(out.serial) + " not logged: " + out.log_error;
  if (!out.dialog_accepted) return "no serial written: the device does not answer";
  return "no serial written";
}

}  // namespace

StationConfig StationConfigOf(const LoadedPackage& pkg, const StationSerialOptions& serial) {
  StationConfig c;
  c.package = pkg;
  c.detection = DetectionSettingsOf(pkg);
  c.job.bootSpeed = pkg.PortSpeed;
  c.job.bootTimeoutMs = pkg.BootLoaderTO;
  c.job.frameTimeoutMs = pkg.FrameTO;
  // The package's own bytes, as the update run sends them.
  c.job.identity = PackageConfig.LoaderLogin;
  c.job.wake = PackageConfig.LoaderPasw;
  c.job.image = pkg.HexBuf;
  c.job.resetCommand = PackageConfig.DeviceResetKeyBin;
  c.job.deviceSettings = DeviceLineSettings(pkg.DetectPortSpeed, pkg.DetectPortParity);
  c.serial = serial;
  return c;
}

SlotDeviceWork::SlotDeviceWork(std::string slot, const StationConfig& config, SlotRecorder* recorder,
                               SlotLineHook lines)
    : slot_(std::move(slot)), config_(config), recorder_(recorder), lines_hook_(std::move(lines)) {
  // Both hooks forward to the slot's lines and repeat a pending cancel whenever the session does
  // not report one requested, so a Cancel stays in force for the rest of the session.
  session_.SetMessageHook([this](const std::string& text) {
    lines_.AddMessage(text);
    if (cancelled_.load() && !session_.CancelRequested()) session_.RequestCancel();
  });
  session_.SetProgressHook([this](double x) {
    lines_.SetProgress(x);
    if (cancelled_.load() && !session_.CancelRequested()) session_.RequestCancel();
  });
}

void SlotDeviceWork::Lines::AddMessage(const std::string& text) {
  // The tally sees every line first, as it builds the closing report and block counts from them;
  // the outside hook then gets the line with the slot's name.
  owner_.tally_.Message(text);
  if (owner_.lines_hook_) owner_.lines_hook_(owner_.slot_, text);
}

void SlotDeviceWork::Lines::SetProgress(double x) {
  owner_.tally_.Progress(x);
  if (owner_.progress_) owner_.progress_(x);
}

std::optional<std::string> SlotDeviceWork::Plugging(const std::string& port) { return PortPlugging(port); }

SlotProbe SlotDeviceWork::Probe(const std::string& port) {
  SlotProbe found;
  const DetectionSettings& d = config_.detection;
  // A package naming no device ident skips the register probe and goes straight to listening for a
  // bootloader.
  if (!d.DeviceIdentStr.empty()) {
    const RegisterProbeResult r = ProbeRegisterPort(port, {d.DeviceIdentStr, d.DetectPortSpeed, d.DetectPortParity});
    if (r.entry) {
      found.kind = SlotProbe::Kind::kDevice;
      found.ident = r.ident;
      found.serial = r.serial;
      found.matches = r.entry->dActive;
      if (recorder_ != nullptr) recorder_->SetDetected(port, found.ident, found.serial);
      return found;
    }
    // A port that would not open ends the probe here, without the bootloader listen.
    if (r.open_error) {
      found.kind = SlotProbe::Kind::kOpenError;
      return found;
    }
  }
  // A device left waiting in its bootloader.
  switch (ProbeBootloaderPort(port, d.PortSpeed, LoginPattern(d.LoaderLogin))) {
    case BootloaderProbe::kFound:
      found.kind = SlotProbe::Kind::kBootloader;
      found.ident = AnsiToUtf8(d.LoaderLogin);
      found.matches = true;
      // A device in its bootloader answers no registers, so the record gets an empty ident and no
      // serial.
      if (recorder_ != nullptr) recorder_->SetDetected(port, "", std::nullopt);
      break;
    case BootloaderProbe::kOpenError: found.kind = SlotProbe::Kind::kOpenError; break;
    case BootloaderProbe::kNotFound: break;
  }
  // When nothing was found, kind stays at its default.
  return found;
}

bool SlotDeviceWork::StillThere(const std::string& port) {
  const DetectionSettings& d = config_.detection;
  const RegisterProbeResult r = ProbeRegisterPort(port, {d.DeviceIdentStr, d.DetectPortSpeed, d.DetectPortParity});
  // A register answer is enough; otherwise any byte at the boot speed counts as the device still
  // being there.
  if (r.entry) return true;
  // A device whose update failed may wait in its bootloader.
  return HearsAnything(port, d.PortSpeed);
}

void SlotDeviceWork::Cancel() {
  cancelled_.store(true);
  session_.RequestCancel();
}

SlotStepResult SlotDeviceWork::Update(const std::string& port, const std::function<void(double)>& progress) {
  SlotStepResult result;
  // Each update starts from an empty tally; progress_ is only set while SendFirmware runs and is
  // cleared afterwards, so later session progress reaches no caller.
  tally_ = {};
  updated_ = false;
  progress_ = progress;
  bootloader::FirmwareJob job = config_.job;
  job.portName = port;
  const auto start = std::chrono::steady_clock::now();
  try {
    if (cancelled_.load()) throw bootloader::EAbort();
    const bootloader::SessionOutcome outcome = session_.SendFirmware(job);
    updated_ = outcome.updated;
    result.ok = outcome.updated;
    // The session returned without updating the device: the result carries the interrupted error,
    // not an exception text.
    if (!outcome.updated) result.error = bootloader::kUpdateInterrupted;
  } catch (const std::exception& e) {
    result.error = e.what();
    session_.ReportError(e.what());
  }
  // The time is measured whether the session returned or threw.
  seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  closing_report_ = tally_.closing_report;
  progress_ = nullptr;
  return result;
}

SlotStepResult SlotDeviceWork::Number(const std::string& port, const SlotProbe&) {
  // Slots whose configs point at the same mutex number their devices one at a time, holding it for
  // the whole serial run.
  const std::lock_guard<std::mutex> turn(*config_.numbering_turn);
  SlotStepResult result;
  LineBoxes boxes(lines_);
  ProposalDialog dialog(config_.serial.info);
  SerialRun run(lines_, boxes, dialog);
  run.SetHoldLogLock(true);
  run.SetLogLockPatience(config_.serial.log_wait);
  run.SetCreateMissingLog(config_.serial.create_log);
  // A number that is already taken is refused rather than written a second time.
  run.SetDuplicatePolicy(DuplicatePolicy::kRefuse);
  run.SetRecorder(recorder_);
  SerialRunState state;
  state.PortName = port;
  TakePackageFields(state, config_.package);
  state.parSerialFile = config_.serial.log_file;
  state.parSerialPath = config_.serial.log_dir;
  try {
    const SerialOutcome out = run.SetSerial(1, state);
    // Success needs both the device change and the log entry; a number written but not logged
    // still fails the slot.
    result.ok = out.changed && out.logged;
    if (result.ok) result.serial = out.serial;
    else result.error = NumberingError(out);
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  if (!result.ok) lines_.AddMessage("Ошибка: " + result.error);
  return result;
}

void SlotDeviceWork::Record(const SlotStatus& result, std::chrono::system_clock::time_point started) {
  if (recorder_ != nullptr) {
    const bool ok = result.state == SlotState::kPass;
    UpdateAttemptFacts facts;
    facts.port = result.port;
    facts.started = started;
    facts.ended = std::chrono::system_clock::now();
    facts.ok = ok;
    facts.error = result.error;
    facts.closing_report = closing_report_;
    // Blocks come from the tally of the last Update, sized by the firmware image.
    facts.blocks = tally_.Blocks(updated_, config_.job.image.size());
    facts.resends = tally_.resends;
    facts.seconds = seconds_;
    RecordPort(*recorder_, lines_, facts);
  }
  // Cleared so the next device's Record starts without this attempt's tally, report or time.
  tally_ = {};
  closing_report_.clear();
  updated_ = false;
  seconds_ = 0;
}

}  // namespace varo
