// The detection run over the port list: register pass, bootloader pass, finish, searching state.
#include "app/detection_run.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "app/port_run_engine.h"
#include "package/UnitFirmwareConfig.h"
#include "package/ansi_text.h"
#include "serial/same_port.h"

namespace varo {

namespace {

// Lets the window draw its searching state before the first port is opened.
constexpr std::chrono::milliseconds kSettleTime{100};

}  // namespace

DetectionSettings DetectionSettingsOf(const LoadedPackage& pkg) {
  return {pkg.Record.DeviceIdentStr, pkg.DetectPortSpeed, pkg.DetectPortParity, pkg.PortSpeed,
          pkg.Record.LoaderLogin};
}

std::vector<std::string> DetectionPortOrder(const std::string& saved, const TAdvStrings& list) {
  std::vector<std::string> order;
  if (!saved.empty()) order.push_back(saved);
  for (int i = 0; i < list.Count(); ++i) {
    const std::string& name = list.Strings(i);
    if (name.empty() || name == saved) continue;
    order.push_back(name);
  }
  // A list entry that is the saved port under another name (its by-id link),
  // or one device listed twice, is probed once: two probes would race for it.
  return serial::DistinctPorts(order);
}

DetectionRun::DetectionRun(LoaderUi& ui, PortList& ports, int& exitCode)
    : ui_(ui), ports_(ports), exit_code_(exitCode) {}

void DetectionRun::SetSearchMode(bool Value) {
  FSearchMode.store(Value);
  const WindowMode mode = Value ? WindowMode::Searching : WindowMode::Idle;
  ui_.ShowWindowState(mode, ControlsFor(mode));
}

void DetectionRun::ActionStopDetectExecute() {
  if (FSearchMode.load()) SetSearchMode(false);
}

bool DetectionRun::CloseQuery() {
  if (!FSearchMode.load()) return true;
  SetSearchMode(false);
  return false;
}

bool DetectionRun::NextPort() {
  ui_.ProcessMessages();
  return FSearchMode.load();
}

void DetectionRun::DoDetection(const DetectionSettings& settings) {
  Start();
  RunStarted(settings);
}

void DetectionRun::Start() {
  SetSearchMode(true);
  ui_.SetBusyCursor(true);
}

void DetectionRun::RunStarted(const DetectionSettings& settings) {
  try {
    ui_.ProcessMessages();
    std::this_thread::sleep_for(kSettleTime);
    ui_.ProcessMessages();

    active_count_ = 0;
    findings_.clear();
    std::vector<std::string> order;
    ui_.RunOnWindowThread([&] {
      const std::string saved = ports_.PortName();
      saved_ = saved;
      ports_.SetPortName("");
      ports_.SetDetectedInfoCount(0);
      exit_code_ = 2;
      ports_.ClearAnnotations();
      order = DetectionPortOrder(saved, ports_.ComList());
    });

    if (!settings.DeviceIdentStr.empty()) RegisterPass(settings, order);
    if (FSearchMode.load() && active_count_ == 0) BootloaderPass(settings, order);
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
}

bool DetectionRun::BeforeProbe(const std::string& port) {
  if (!NextPort()) return false;
  ui_.ShowDetectCaption(ProbeCaption(port));
  ui_.ProcessMessages();
  return true;
}

void DetectionRun::RegisterPass(const DetectionSettings& settings, const std::vector<std::string>& order) {
  const RegisterProbeSettings probe{settings.DeviceIdentStr, settings.DetectPortSpeed, settings.DetectPortParity};
  std::vector<RegisterProbeResult> results(order.size());
  PortRunEngine engine(parallel_ ? kMaxPortsAtOnce : 1);
  PortRunEngine::Steps steps;
  steps.before = [&](std::size_t i) { return BeforeProbe(order[i]); };
  steps.work = [&](std::size_t i, const PortRunEngine::Post&) {
    // At once, a cancel starts no further probe; one by one, the caption's port is probed.
    if (!parallel_ || FSearchMode.load()) results[i] = ProbeRegisterPort(order[i], probe, links_);
  };
  steps.finish = [&](std::size_t i, PortRunEnd end, const std::string&) {
    // A probe that failed in itself shows as its port's open error.
    if (end == PortRunEnd::kFailed) results[i] = RegisterProbeResult{true, std::nullopt, {}, std::nullopt};
    ApplyRegisterResult(order[i], results[i]);
    ui_.ProcessMessages();
    return true;
  };
  steps.tick = [this] { ui_.ProcessMessages(); };
  engine.Run(order.size(), steps);
}

void DetectionRun::ApplyRegisterResult(const std::string& port, const RegisterProbeResult& r) {
  PortFinding& f = FindingFor(port);
  f.open_error = f.open_error || r.open_error;
  if (r.entry) {
    f.answered = true;
    f.ident = r.ident;
    f.serial = r.serial;
    f.active = r.entry->dActive;
  }
  if (!r.open_error && r.entry && r.entry->dActive) ++active_count_;
  ui_.RunOnWindowThread([&] {
    if (r.open_error) {
      ports_.SetAnnotation(port, " - <open error>");
    } else if (r.entry) {
      if (r.entry->dActive) KeepSavedPort(port);
      ports_.AppendDetectedInfo(*r.entry);
    }
  });
}

void DetectionRun::BootloaderPass(const DetectionSettings& settings, const std::vector<std::string>& order) {
  const std::string pattern = LoginPattern(settings.LoaderLogin);
  std::vector<BootloaderProbe> results(order.size(), BootloaderProbe::kNotFound);
  // A loader found at port i makes every later port's probe pointless.
  std::atomic<std::size_t> first_found{order.size()};
  PortRunEngine engine(parallel_ ? kMaxPortsAtOnce : 1);
  PortRunEngine::Steps steps;
  steps.before = [&](std::size_t i) { return BeforeProbe(order[i]); };
  steps.work = [&](std::size_t i, const PortRunEngine::Post&) {
    if ((parallel_ && !FSearchMode.load()) || i >= first_found.load()) return;
    results[i] = ProbeBootloaderPort(order[i], settings.PortSpeed, pattern, links_);
    if (results[i] != BootloaderProbe::kFound) return;
    std::size_t seen = first_found.load();
    while (i < seen && !first_found.compare_exchange_weak(seen, i)) {
    }
  };
  steps.finish = [&](std::size_t i, PortRunEnd end, const std::string&) {
    if (end == PortRunEnd::kFailed) results[i] = BootloaderProbe::kOpenError;
    return !ApplyBootloaderResult(order[i], results[i], settings);  // the first waiting bootloader only
  };
  steps.tick = [this] { ui_.ProcessMessages(); };
  engine.Run(order.size(), steps);
}

bool DetectionRun::ApplyBootloaderResult(const std::string& port, BootloaderProbe r,
                                         const DetectionSettings& settings) {
  PortFinding& f = FindingFor(port);
  if (r == BootloaderProbe::kOpenError) f.open_error = true;
  if (r == BootloaderProbe::kFound) {
    f.answered = f.bootloader = f.active = true;
    f.ident = AnsiToUtf8(settings.LoaderLogin);
  }
  if (r == BootloaderProbe::kOpenError) {
    ui_.RunOnWindowThread([&] { ports_.SetAnnotation(port, " - <open error>"); });
  } else if (r == BootloaderProbe::kFound) {
    ++active_count_;
    ui_.RunOnWindowThread([&] {
      KeepSavedPort(port);
      const std::string login = AnsiToUtf8(settings.LoaderLogin);
      ports_.AppendDetectedInfo({port, login, true, login, std::nullopt});
    });
    return true;  // the first waiting bootloader only
  }
  return false;
}

void DetectionRun::KeepSavedPort(const std::string& port) {
  // A device of the package on the port the run started from stays the
  // current port, so an update after the search reaches it even where no row
  // of the list stands for it (a port the system does not list).
  if (!saved_.empty() && port == saved_) ports_.SetPortName(saved_);
}

PortFinding& DetectionRun::FindingFor(const std::string& port) {
  for (auto& f : findings_) {
    if (f.port == port) return f;
  }
  findings_.push_back(PortFinding{});
  findings_.back().port = port;
  return findings_.back();
}

void DetectionRun::Finish() {
  ui_.RunOnWindowThread([&] {
    ui_.SetBusyCursor(false);
    SetSearchMode(false);
    // A device of another kind is listed, yet is not a device found.
    bool any_active = false;
    for (const auto& info : ports_.DetectInfo()) any_active = any_active || info.dActive;
    if (!any_active) {
      ui_.AddMessage("No device found");
      return;
    }
    exit_code_ = 0;
    std::string text = "Device detected at port: ";
    for (const auto& info : ports_.DetectInfo()) {
      if (info.dActive) text += info.dPort + " ";
    }
    ui_.AddMessage(text);
  });
}

}  // namespace varo
