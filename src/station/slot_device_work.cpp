// A slot's work on its port: probes, its own bootloader session, the serial-number run, its record row.
#include "station/slot_device_work.h"

#include <algorithm>
#include <array>
#include <utility>

#include "app/message_box.h"
#include "app/port_probe.h"
#include "app/serial_dialog.h"
#include "app/serial_run.h"
#include "station/slot_ports.h"
#include "station/station_log.h"
#include "app/update_recording.h"
#include "app/update_run.h"
#include "device/UnitDieselTerminalCOM.h"
#include "package/UnitFirmwareConfig.h"
#include "package/ansi_text.h"
#include "serialno/log_file.h"
#include "serial/ComPort31.h"
#include "serial/wording.h"

namespace varo {

namespace {

// A device waiting in its bootloader keeps sending "C" (or its login); this
// long a listen hears it.
constexpr std::int32_t kPresenceListenMs = 1000;
constexpr std::size_t kListenBuffer = 150;
constexpr std::int32_t kListenLength = 100;
// A loader that two CAN restarted announces itself within this long.
constexpr std::int32_t kAnnounceListenMs = 300;

// Anything at all arrives at this speed.
bool HearsAnything(const std::string& port, std::int32_t speed, const serial::LinkFactory& links) {
  serial::tComParam param = serial::DefaultDeviceComParam;
  param.Name = port;
  param.DCB = serial::BinaryLine(static_cast<std::uint32_t>(speed));
  serial::tRSTerminal term(serial::LinkFor(links, port), param, false);
  if (!term.Initialized()) return false;
  term.SetTimeOut(static_cast<std::uint32_t>(kPresenceListenMs), 500);
  std::array<std::uint8_t, kListenBuffer> buf{};
  return term.WriteReadSimple(nullptr, 0, buf.data(), kListenLength, kPresenceListenMs) > 0;
}

// XMODEM's cancel: a loader left mid-transfer (its session cancelled, the
// station stopped) waits in silence for a block that never comes; two CAN end
// that transfer, and the loader announces itself again. Returns what the line
// said within `listenMs` after (upper-cased).
std::string EndTransferLeftOpen(const std::string& port, std::int32_t speed, std::int32_t listenMs) {
  serial::tComParam param = serial::DefaultDeviceComParam;
  param.Name = port;
  param.DCB = serial::BinaryLine(static_cast<std::uint32_t>(speed));
  serial::tRSTerminal term(param, false);
  if (!term.Initialized()) return {};
  term.SetTimeOut(static_cast<std::uint32_t>(std::max(listenMs, 1)), 500);
  std::array<std::uint8_t, 2> cancel{0x18, 0x18};
  std::array<std::uint8_t, 1> none{};
  (void)term.WriteReadSimple(cancel.data(), static_cast<std::int32_t>(cancel.size()), none.data(), 0, 0);
  // The terminal's close purges the line: unsent, the CANs would go with it.
  (void)term.ComHandle().Drain();
  if (listenMs <= 0) return {};
  std::array<std::uint8_t, kListenBuffer> buf{};
  const std::int32_t n = term.WriteReadSimple(nullptr, 0, buf.data(), kListenLength, listenMs);
  std::string said(buf.begin(), buf.begin() + std::max(n, 0));
  for (char& c : said)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return said;
}

// Questions are answered No (a script never says Yes unasked); every box is a line.
class LineBoxes : public MessageBoxes {
 public:
  explicit LineBoxes(LoaderUi& ui) : ui_(ui) {}
  BoxAnswer ShowBox(const std::string& text, const std::string& caption, BoxIcon, BoxButtons buttons) override {
    std::string line = "[" + caption + "] ";
    for (char c : text) line += (c == '\r' || c == '\n') ? ' ' : c;
    ui_.AddMessage(line);
    return buttons == BoxButtons::kOk ? BoxAnswer::kOk : BoxAnswer::kNo;
  }

 private:
  LoaderUi& ui_;
};

// Why a numbering did not end with the number in the device and in the log.
std::string NumberingError(const SerialOutcome& out) {
  if (!out.allocation_error.empty()) return out.allocation_error;
  if (!out.refused.empty()) return out.refused;
  if (out.write == SerialWrite::kUnconfirmed)
    return "serial " + std::to_string(out.serial) + " acknowledged but not confirmed (logged UNCONFIRMED)";
  if (out.write == SerialWrite::kNotChanged) return SerialRunError(out);
  if (out.changed && !out.logged) return "serial " + std::to_string(out.serial) + " not logged: " + out.log_error;
  if (!out.dialog_accepted) return "no serial written: the device does not answer";
  return "no serial written";
}

// A station's verdict on one numbering. A handler that lets a set number be
// overwritten fails the unit whatever it holds; a unit that holds a number
// passes with its own: kept before the write, or, unless it was to be
// renumbered, refusing the new one.
SlotStepResult NumberingResult(const SerialOutcome& out, bool renumber) {
  SlotStepResult result;
  if (out.handler_failed) {
    SerialOutcome invalid;
    invalid.stop = SerialStop::kInvalidHandler;
    result.error = SerialRunError(invalid);
    if (out.changed && out.logged) result.error += " (serial " + std::to_string(out.serial) + " written and logged)";
    else if (out.holds_number) result.error += " (the unit holds serial " + std::to_string(*out.holds_number) + ")";
    return result;
  }
  const bool keeps =
      out.stop == SerialStop::kHoldsNumber || (out.stop == SerialStop::kNotChanged && !renumber);
  if (keeps && out.holds_number) {
    result.ok = true;
    result.kept = true;
    result.serial = out.holds_number;
    return result;
  }
  result.ok = out.changed && out.logged;
  if (result.ok) result.serial = out.serial;
  else result.error = NumberingError(out);
  return result;
}

// A device that answered the register probe, as the slot sees it.
SlotProbe DeviceAnswer(const RegisterProbeResult& r) {
  SlotProbe answer;
  answer.kind = SlotProbe::Kind::kDevice;
  answer.ident = r.ident;
  answer.serial = r.serial;
  answer.matches = r.entry->dActive;
  return answer;
}

}  // namespace

StationConfig StationConfigOf(const PackageRef& pkg, const StationSerialOptions& serial) {
  StationConfig c;
  c.package = pkg;
  c.detection = DetectionSettingsOf(*pkg);
  c.job = FirmwareJobOf(pkg);
  c.serial = serial;
  return c;
}

SlotDeviceWork::SlotDeviceWork(std::string slot, const StationConfig& config, SlotRecorder* recorder,
                               SlotLineHook lines)
    : slot_(std::move(slot)), config_(config), recorder_(recorder), lines_hook_(std::move(lines)) {
  session_.SetMessageHook([this](const std::string& text) { lines_.AddMessage(text); });
  session_.SetProgressHook([this](double x) { lines_.SetProgress(x); });
}

void SlotDeviceWork::SetLinkFactory(serial::LinkFactory links) {
  links_ = std::move(links);
  session_.SetLinkFactory(links_);
}

void SlotDeviceWork::Lines::AddMessage(const std::string& text) {
  if (owner_.lines_hook_) owner_.lines_hook_(owner_.slot_, text);
}

void SlotDeviceWork::Lines::SetProgress(double x) {
  if (owner_.progress_) owner_.progress_(x);
}

std::optional<std::string> SlotDeviceWork::Plugging(const std::string& port) { return PortPlugging(port); }

SlotProbe SlotDeviceWork::Probe(const std::string& port) {
  SlotProbe found;
  loader_waiting_ = false;
  const DetectionSettings& d = config_.detection;
  const std::string login = LoginPattern(d.LoaderLogin);
  // First, before the register probe's bytes could start a block in such a
  // loader; one the CANs restarted speaks at once, and then the register
  // probe, whose bytes it would take for a block, is left out.
  const std::string said = EndTransferLeftOpen(port, d.PortSpeed, kAnnounceListenMs);
  const bool loaderSpoke = said.find(login) != std::string::npos || said.find("CC") != std::string::npos;
  if (!loaderSpoke && !d.DeviceIdentStr.empty()) {
    const RegisterProbeResult r = ProbeRegisterPort(port, {d.DeviceIdentStr, d.DetectPortSpeed, d.DetectPortParity}, links_);
    if (r.entry) {
      found = DeviceAnswer(r);
      if (recorder_ != nullptr) recorder_->SetDetected(port, found.ident, found.serial);
      return found;
    }
    if (r.open_error) {
      found.kind = SlotProbe::Kind::kOpenError;
      return found;
    }
  }
  // Again: the register probe's bytes can start a block in a loader the first
  // CANs set waiting; once it has refused that block, these end the transfer.
  if (!loaderSpoke) (void)EndTransferLeftOpen(port, d.PortSpeed, 0);
  // A device left waiting in its bootloader.
  const BootloaderProbe loader = said.find(login) != std::string::npos
                                     ? BootloaderProbe::kFound
                                     : ProbeBootloaderPort(port, d.PortSpeed, login, links_);
  switch (loader) {
    case BootloaderProbe::kFound:
      loader_waiting_ = true;
      found.kind = SlotProbe::Kind::kBootloader;
      found.ident = AnsiToUtf8(d.LoaderLogin);
      found.matches = true;
      if (recorder_ != nullptr) recorder_->SetDetected(port, "", std::nullopt);
      break;
    case BootloaderProbe::kOpenError: found.kind = SlotProbe::Kind::kOpenError; break;
    case BootloaderProbe::kNotFound:
      // A silent unit's row must not carry what an earlier unit here answered.
      if (recorder_ != nullptr) recorder_->SetDetected(port, "", std::nullopt);
      break;
  }
  return found;
}

SlotProbe SlotDeviceWork::StillThere(const std::string& port) {
  const DetectionSettings& d = config_.detection;
  SlotProbe answer;
  const RegisterProbeResult r = ProbeRegisterPort(port, {d.DeviceIdentStr, d.DetectPortSpeed, d.DetectPortParity}, links_);
  if (r.entry) return DeviceAnswer(r);
  // A device whose update failed may wait in its bootloader.
  if (HearsAnything(port, d.PortSpeed, links_)) answer.kind = SlotProbe::Kind::kBootloader;
  return answer;
}

void SlotDeviceWork::RecordStart(const std::string& port) {
  // Before the reset, so a station killed mid-update leaves the attempt's trace.
  UpdateAttemptFacts start;
  start.port = port;
  start.started = std::chrono::system_clock::now();
  const std::string problem = recorder_->RecordUpdateStart(start);
  if (!problem.empty()) lines_.AddMessage(problem);
}

void SlotDeviceWork::Cancel() { session_.RequestCancel(); }

SlotStepResult SlotDeviceWork::Update(const std::string& port, const std::function<void(double)>& progress) {
  SlotStepResult result;
  progress_ = progress;
  bootloader::FirmwareJob job = config_.job;
  job.portName = port;
  if (loader_waiting_) job.resetCommand.clear();
  const auto start = std::chrono::steady_clock::now();
  if (recorder_ != nullptr) RecordStart(port);
  facts_ = session_.Transfer(job);
  result.ok = facts_.updated;
  result.error = facts_.error;
  // The device's own verdict is in the history already.
  if (!facts_.updated && facts_.failure != bootloader::SessionFailure::kClosingReport)
    session_.ReportError(facts_.error);
  seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  progress_ = nullptr;
  return result;
}

std::string SlotDeviceWork::NumberingProblem() {
  std::string problem = CheckStationLog(config_).problem;
  // A unit flashed while the server hands out no number would be one to do again.
  if (problem.empty() && recorder_ != nullptr) problem = recorder_->NumberingServerProblem();
  return problem.empty() ? problem : "not updated: " + problem;
}

std::chrono::milliseconds SlotDeviceWork::AwaitLogLock(const std::function<void()>& wait) {
  const StationLogCheck log = CheckStationLog(config_);
  serialno::LogFile file;
  if (log.missing || log.file.empty() || !file.Open(log.file, serialno::LogFile::Mode::Read))
    return config_.serial.log_wait;  // the serial-number run says what is wrong with it
  // The lock is let go at once: the run takes it for itself. Its patience is
  // spent already when the log did not come free.
  return file.Lock(config_.serial.log_wait, wait) ? config_.serial.log_wait : std::chrono::milliseconds(0);
}

SlotStepResult SlotDeviceWork::Number(const std::string& port, const SlotProbe&,
                                      const std::function<void(bool waiting)>& waiting) {
  bool told = false;
  const auto wait = [&] {
    if (!told && waiting) waiting(true);
    told = true;
  };
  std::unique_lock<std::mutex> turn(*config_.numbering_turn, std::try_to_lock);
  if (!turn.owns_lock()) {
    // A sibling slot numbers now: this one waits for the log its turn.
    wait();
    turn.lock();
  }
  const std::chrono::milliseconds patience = AwaitLogLock(wait);
  if (told && waiting) waiting(false);
  SlotStepResult result;
  LineBoxes boxes(lines_);
  // Answered with the proposal: the log's next (under its lock) or the record server's.
  AnsweredSerialDialog dialog({std::nullopt, config_.serial.info, {}});
  SerialRun run(lines_, boxes, dialog);
  run.SetHoldLogLock(true);
  run.SetLogLockPatience(patience);
  run.SetCreateMissingLog(config_.serial.create_log);
  run.SetMissingLogAdvice(config_.serial.missing_log_advice);
  run.SetDuplicatePolicy(DuplicatePolicy::kRefuse);
  run.SetRecorder(recorder_);
  run.SetLinkFactory(links_);
  SerialRunState state;
  state.PortName = port;
  TakePackageFields(state, *config_.package);
  state.parSerialFile = config_.serial.log_file;
  state.parSerialPath = config_.serial.log_dir;
  run.SetKeepNumberedUnit(!config_.serial.renumber);
  try {
    result = NumberingResult(run.SetSerial(1, state), config_.serial.renumber);
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  if (!result.ok) lines_.AddMessage(ErrorLine(result.error));
  else if (result.kept) lines_.AddMessage("The unit already holds serial " + std::to_string(*result.serial) +
                                          ": it keeps it (--renumber gives it a new one)");
  return result;
}

void SlotDeviceWork::Record(const SlotStatus& result, std::chrono::system_clock::time_point started) {
  if (recorder_ != nullptr) {
    // A good update whose numbering failed stays "updated", the serial step's failure beside it.
    const bool updated = result.state == SlotState::kPass || facts_.updated;
    UpdateAttemptFacts facts = AttemptFacts(result.port, facts_, updated, result.error, started,
                                            std::chrono::system_clock::now(), seconds_, {});
    facts.device_asked = false;  // what the slot's detection read stands in
    RecordPort(*recorder_, lines_, facts);
  }
  facts_ = {};
  seconds_ = 0;
}

}  // namespace varo
