#pragma once
// The firmware update run: the selected ports of the port list, one bootloader
// session each, the serial-number step after each good port, the exit code and
// the window's updating state. No widgets here; the window and `varo update`
// drive the very same code.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/gang_update.h"
#include "app/loader_ui.h"
#include "app/package_settings.h"
#include "app/port_list.h"
#include "app/production_recorder.h"
#include "app/serial_run.h"
#include "bootloader/UnitHexTransl.h"
#include "package/package_loading.h"

namespace varo {

// The window's fields the run reads and writes.
struct UpdateRunState {
  std::string parFileName;  // package to reload ("" : the built-in or the usual search)
  bool parAutoClose = false;
  bool parClose = false;
  bool parTrySerial = false;
  std::string PortName;      // the current port (the port list's, when one is attached)
  std::string LastSendPort;  // saved as the last port when the window closes
  PackageRef Package = std::make_shared<const LoadedPackage>();  // the package loaded last (each run reloads it)
  int ExitCode = 1;          // the process exit code
};

// How one port went, one by one as at once.
enum class PortResult { kUpdated, kFailed, kCancelled, kNotStarted, kRefused };
// "updated", "failed", "cancelled" (as the production record says them), "not started",
// "refused" (its device answered as another kind and was left untouched).
const char* PortResultText(PortResult result);

// How one port went. A port is ok only when its device reported success.
struct PortOutcome {
  std::string port;
  bool ok = false;
  std::string error;   // the exception's message, or the session's last message, when not ok
  std::string report;  // the device's closing report ("" when the session ended before it or it said nothing)
  PortResult result = PortResult::kNotStarted;
  int blocks = 0;      // blocks the device acknowledged (counted while a recorder is set)
  int resends = 0;
  double seconds = 0;  // the session's wall time
  DeviceFacts device;  // what the device said of itself before its reset (asked while a recorder is set)
  bootloader::SessionFacts session;  // the session's own facts ("not started": none)
};

// The serial-number step after a port updated without error (mode 0, or 1 with
// /SERIAL). It reports through the ui and throws to fail the port.
using SerialStep = std::function<void(int mode)>;

// Whether a device that answered as another kind is flashed all the same: the
// port and the refusal's text ("not a device of this package: ..."). Any
// thread (a gang asks from each port's own).
using ForeignDeviceOverride = std::function<bool(const std::string& port, const std::string& refusal)>;

class UpdateRun {
 public:
  UpdateRun(LoaderUi& ui, UpdateRunState& state, bootloader::BootloaderSession& session);

  // Until set, the step after each port does nothing.
  void SetSerialStep(SerialStep step) { serial_step_ = std::move(step); }
  // The step calls serial.SetSerial(0 or 1) for the port just updated, with
  // the package's settings; serialState keeps the options and the memo.
  void SetSerialService(SerialRun& serial, SerialRunState& serialState);
  void SetPackageSources(PackageSources sources) { sources_ = std::move(sources); }
  // The window's port list: rows come from it and the current port is shown
  // through it. Without one, the rows are passed in.
  void SetPortList(PortList* ports) { ports_ = ports; }
  // "Update all selected ports at once": one session per port, all at once;
  // the serial-number step follows for the ports that succeeded, in port
  // order; the exit code is 0 only when every port succeeded. Cancel and a
  // close request cancel every session.
  void SetParallel(bool on) { parallel_.store(on); }
  bool Parallel() const { return parallel_.load(); }
  // Every port tried becomes a row of the production record; nullptr: none.
  void SetRecorder(ProductionRecorder* recorder) { recorder_ = recorder; }
  // Until set, a device answering with another identification is refused.
  void SetForeignDeviceOverride(ForeignDeviceOverride ask) { foreign_override_ = std::move(ask); }
  // Each port's progress while a parallel run goes on.
  void SetPortStatesHook(PortStatesHook hook) { port_states_hook_ = std::move(hook); }

  // Enabling rule of the action: a selected row or a port name, and an image.
  bool ActionSendUpdate() const;
  bool ActionSendUpdate(const std::vector<PortRow>& rows) const;
  // The run itself, on the caller's thread. The exit code is 0 only when
  // every port tried was updated, one by one as at once. Nothing it raises
  // leaves it: a failure of the run itself is a history line, exit code 1
  // and the idle state.
  void ActionSendExecute();
  void ActionSendExecute(const std::vector<PortRow>& rows);
  // As the action does when invoked: the rule first. True when the run ran.
  bool ExecuteSend();
  bool ExecuteSend(const std::vector<PortRow>& rows);
  // Why the rule keeps the action disabled, for a history line when a script
  // asked for an update that cannot start; "" when it is enabled.
  std::string NotStartedReason() const;
  std::string NotStartedReason(const std::vector<PortRow>& rows) const;

  // Cancel (any thread): the running session stops and no further port starts.
  void ActionStopExecute();
  // A request to close the window (any thread): refused while a run is on,
  // which then cancels the current port only.
  bool CloseQuery();

  WindowMode Mode() const { return mode_.load(); }
  bool SendProcessed() const { return Mode() == WindowMode::Updating; }
  bool TerminateRequested() const { return terminate_.load(); }
  // Every port of the last run in order, those a Cancel kept from starting included.
  const std::vector<PortOutcome>& Outcomes() const { return outcomes_; }
  // Blocks, resends and time per port of the last parallel run.
  const std::vector<PortReport>& Reports() const { return reports_; }

 private:
  void SetMode(WindowMode mode);
  void SendToPorts(const std::vector<PortRow>& rows);
  void Terminate();
  void ShowPort(const std::string& name);
  std::vector<PortRow> ListRows() const;
  // The ports to update: the selected rows (or the named port), each device
  // once, under the name the user gave where the named port is one of them.
  std::vector<std::string> Targets(const std::vector<PortRow>& rows);
  bool BootSpeedMissing();
  const std::string& CurrentPortName() const;
  void RunParallel(const std::vector<std::string>& targets);
  void CancelGang();
  // A cancel token for the next port, already cancelled when the run is.
  bootloader::CancelHandle NewPortToken();
  void CancelPort();
  // Asks the device who it is and decides whether it may be flashed; the
  // record hears the attempt's start only when it goes on.
  DeviceCheck ReadDevice(const std::string& port) const;
  void AddNotStarted(const std::vector<std::string>& targets);

  LoaderUi& ui_;
  UpdateRunState& state_;
  bootloader::BootloaderSession& session_;
  SerialStep serial_step_;
  PackageSources sources_;
  PortList* ports_ = nullptr;
  std::atomic<WindowMode> mode_{WindowMode::Idle};
  std::atomic<bool> FabortCurOperatiion{false};
  std::atomic<bool> terminate_{false};
  std::mutex cancel_mutex_;  // guards port_cancel_ against a cancel from another thread
  bootloader::CancelHandle port_cancel_ = bootloader::NewCancelToken();
  std::vector<PortOutcome> outcomes_;
  std::atomic<bool> parallel_{false};
  PortStatesHook port_states_hook_;
  std::mutex gang_mutex_;  // guards gang_ against a cancel from another thread
  GangUpdate* gang_ = nullptr;
  std::vector<PortReport> reports_;
  ProductionRecorder* recorder_ = nullptr;
  ForeignDeviceOverride foreign_override_;
};

}  // namespace varo
