#pragma once
// The detection run: every port in two passes (register protocol at the
// device's speed, then a listen for a waiting bootloader), results into the
// port list, the finish message and the exit code, and the window's
// idle/searching switch. The probes may run on a worker thread: the port list,
// the window's state and the exit code are only touched through the ui's
// RunOnWindowThread. A cancel may be asked for from any thread and takes effect
// at the next port.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/loader_ui.h"
#include "app/port_list.h"
#include "app/port_probe.h"
#include "package/package_loading.h"

namespace varo {

// The window's fields taken from the loaded package. The two texts are the
// package's own 8-bit bytes, as they go to and come from a device.
struct DetectionSettings {
  std::string DeviceIdentStr;  // empty: the register pass is skipped
  std::int32_t DetectPortSpeed = 0;
  std::int32_t DetectPortParity = 0;
  std::int32_t PortSpeed = 0;  // the bootloader's speed
  std::string LoaderLogin;
};
// The fields as the loaded package sets them (the texts from its record, not
// from the display text, which cannot always be turned back into the bytes).
DetectionSettings DetectionSettingsOf(const LoadedPackage& pkg);

// What the last run learnt about one port, in probing order.
struct PortFinding {
  std::string port;
  bool open_error = false;           // in either pass
  bool answered = false;             // a device identified itself, or a bootloader was found
  bool bootloader = false;           // found waiting in its bootloader
  std::string ident;                 // identification text, or the login text of a bootloader
  std::optional<std::int32_t> serial;  // register 2 (65535: none set)
  bool active = false;
};

class DetectionRun {
 public:
  // exitCode is the process exit code the run sets (2 at start, 0 on a find).
  DetectionRun(LoaderUi& ui, PortList& ports, int& exitCode);

  // The run itself; returns when both passes are done or a cancel was seen.
  void DoDetection(const DetectionSettings& settings);
  // DoDetection in two halves for a window that probes on a worker thread:
  // Start (searching state, hourglass) on the window's thread, so a cancel
  // right after it is seen; then RunStarted, the rest, on the worker.
  void Start();
  void RunStarted(const DetectionSettings& settings);

  // Probe every port at once (at most kMaxPortsAtOnce side by side); the
  // results are applied in port order, so messages and annotations are those
  // of the one-by-one run, and the bootloader pass takes the first waiting
  // bootloader in port order. A cancel starts no further probe.
  void SetParallel(bool on) { parallel_.store(on); }
  bool Parallel() const { return parallel_.load(); }
  // What the probes open their ports through (empty: the system's serial ports).
  void SetLinkFactory(serial::LinkFactory links) { links_ = std::move(links); }

  // Idle (False) or searching (True): FSearchMode and the window's controls.
  void SetSearchMode(bool Value);
  bool SearchMode() const { return FSearchMode.load(); }

  // "Cancel (F3)": when searching, back to idle (the run stops at the next port).
  void ActionStopDetectExecute();
  // Cancel from another thread (a signal watcher): only clears FSearchMode.
  void RequestStop() { FSearchMode.store(false); }
  // A close request of the window: refused while searching, which cancels the run.
  bool CloseQuery();

  // Results of the last run: every entry, and how many were active.
  int ActiveCount() const { return active_count_; }
  const std::vector<PortFinding>& Findings() const { return findings_; }

  // The caption of BtnDetect for a port being probed.
  static std::string ProbeCaption(const std::string& port) { return "Cancel (F3) - " + port; }

 private:
  bool NextPort();  // processes messages; false once the run was cancelled
  void RegisterPass(const DetectionSettings& settings, const std::vector<std::string>& order);
  void BootloaderPass(const DetectionSettings& settings, const std::vector<std::string>& order);
  // The caption before a port's probe; false once the run was cancelled.
  bool BeforeProbe(const std::string& port);
  void ApplyRegisterResult(const std::string& port, const RegisterProbeResult& r);
  // True when it took a waiting bootloader, which ends the pass.
  bool ApplyBootloaderResult(const std::string& port, BootloaderProbe r, const DetectionSettings& settings);
  void Finish();
  void KeepSavedPort(const std::string& port);  // window's thread
  PortFinding& FindingFor(const std::string& port);

  LoaderUi& ui_;
  PortList& ports_;
  int& exit_code_;
  std::atomic<bool> FSearchMode{false};
  int active_count_ = 0;
  std::vector<PortFinding> findings_;
  std::atomic<bool> parallel_{false};
  serial::LinkFactory links_;
  std::string saved_;  // the current port when the run began (window's thread)
};

// Port order of both passes: the saved port first, then the list's names;
// names equal (case-sensitively) to the saved one and empty names left out,
// and each device once (a later name of a device already there left out).
std::vector<std::string> DetectionPortOrder(const std::string& saved, const TAdvStrings& list);

}  // namespace varo
