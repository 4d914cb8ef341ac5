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

#include "app/loader_ui.h"
#include "app/package_settings.h"
#include "app/port_outcome.h"
#include "app/port_list.h"
#include "app/port_run_engine.h"
#include "app/production_recorder.h"
#include "app/serial_run.h"
#include "bootloader/UnitHexTransl.h"
#include "package/package_loading.h"
#include "serial/link_factory.h"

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

// What a port's device said of itself, and whether it may be flashed.
struct DeviceCheck {
  DeviceFacts device;
  std::string refusal;  // "": go on; else the history line (without its port) and the port's error
  std::string forced;   // "": no override; else the history line of a refusal overridden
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
  // "Update all selected ports at once": one session per port, all at once
  // (at most kMaxPortsAtOnce side by side), each line with its port; the
  // serial-number step follows for the ports that succeeded, in port order,
  // after every transfer. One by one or at once, the run is the same path:
  // the same outcomes, record rows, serial steps and exit code.
  void SetParallel(bool on) { parallel_.store(on); }
  bool Parallel() const { return parallel_.load(); }
  // Every port tried becomes a row of the production record; nullptr: none.
  void SetRecorder(ProductionRecorder* recorder) { recorder_ = recorder; }
  // Until set, a device answering with another identification is refused.
  void SetForeignDeviceOverride(ForeignDeviceOverride ask) { foreign_override_ = std::move(ask); }
  // Each port's progress while a parallel run goes on.
  void SetPortStatesHook(PortStatesHook hook) { port_states_hook_ = std::move(hook); }
  // What every port opens through, the probe before the reset as the session
  // (empty: the system's serial ports).
  void SetLinkFactory(serial::LinkFactory links) { links_ = std::move(links); }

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

  // Cancel (any thread): the running sessions stop and no further port starts.
  void ActionStopExecute();
  // A request to close the window (any thread): refused while a run is on,
  // which then cancels the ports running now only.
  bool CloseQuery();

  WindowMode Mode() const { return mode_.load(); }
  bool SendProcessed() const { return Mode() == WindowMode::Updating; }
  bool TerminateRequested() const { return terminate_.load(); }
  // Every port of the last run in order, those a Cancel kept from starting included.
  const std::vector<PortOutcome>& Outcomes() const { return outcomes_; }

 private:
  struct Pass;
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
  // One port's probe and session, on whichever thread the engine runs it.
  void UpdatePort(Pass& pass, std::size_t i, const PortRunEngine::Post& post);
  // The engine's word on a port's end, on the caller's thread.
  void PortEnded(Pass& pass, std::size_t i, PortRunEnd end, const std::string& failure);
  // The serial-number step, the verdict and the record row of a port that ended.
  void CompletePort(Pass& pass, std::size_t i);
  // The overall bar and the per-port display of a run at once.
  void ShowStates(Pass& pass);
  // A cancel token for a port about to start, already cancelled when the run is.
  bootloader::CancelHandle NewPortToken();
  void CancelRunningPorts();
  // Asks the device who it is and decides whether it may be flashed.
  DeviceCheck ReadDevice(const std::string& port) const;
  void AddNotStarted(const std::vector<std::string>& targets);

  LoaderUi& ui_;
  UpdateRunState& state_;
  bootloader::BootloaderSession& session_;
  SerialStep serial_step_;
  PackageSources sources_;
  PortList* ports_ = nullptr;
  serial::LinkFactory links_;
  std::atomic<WindowMode> mode_{WindowMode::Idle};
  std::atomic<bool> FabortCurOperatiion{false};
  std::atomic<bool> terminate_{false};
  std::mutex cancel_mutex_;  // guards the tokens against a cancel from another thread
  bootloader::CancelHandle run_cancel_ = bootloader::NewCancelToken();  // no further port starts
  std::vector<bootloader::CancelHandle> port_cancels_;  // the ports started in this run
  std::vector<PortOutcome> outcomes_;
  std::atomic<bool> parallel_{false};
  PortStatesHook port_states_hook_;
  ProductionRecorder* recorder_ = nullptr;
  ForeignDeviceOverride foreign_override_;
};

}  // namespace varo
