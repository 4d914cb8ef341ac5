#pragma once
// The transfers of a gang update: one bootloader session per port, all at
// once, each on a thread of its own with its own hooks and cancel. Their
// history lines and progress reach the ui on the caller's thread, each line
// prefixed with its port ("ttyUSB3: Updating data...").
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/loader_ui.h"
#include "app/port_probe.h"
#include "bootloader/UnitHexTransl.h"

namespace varo {

// The error of a port whose session a cancel kept from beginning.
inline constexpr char kCancelledBeforeStart[] = "cancelled before it started";

// How one port's transfer went.
struct PortReport {
  std::string port;
  bool ok = false;      // the device reported success
  std::string error;    // the session's exception message, or its last message, when not ok
  std::string report;   // the device's closing report, "" when there was none
  int blocks = 0;       // blocks the device acknowledged
  int resends = 0;      // blocks sent again after a NAK
  double seconds = 0;   // wall time of the session
  DeviceFacts device;   // what the device said of itself before its reset, when it was asked
  bool started = false; // false: a cancel came before its session began
  bool refused = false; // its device is not one to flash: left untouched, error says why
  bool port_opened = false;  // false: its port did not open, the device was not touched
  bootloader::SessionFacts session;  // the session's own facts, when it started
};

// What a port's device said of itself, and whether it may be flashed.
struct DeviceCheck {
  DeviceFacts device;
  std::string refusal;  // "": go on; else the history line (without its port) and the port's error
  std::string forced;   // "": no override; else the history line of a refusal overridden
};
// Asks the device at a port who it is, on that port's thread, before its reset.
using DeviceReader = std::function<DeviceCheck(const std::string& port)>;

// What a per-port display shows of one port while the gang runs.
struct PortState {
  std::string port;
  double progress = 0;  // as the ui's SetProgress: 0..1 a fraction, above 1 waiting for the loader
  bool finished = false;
  bool ok = false;
};
// Called on the caller's thread after every batch of changes, with every port in order.
using PortStatesHook = std::function<void(const std::vector<PortState>& ports)>;

class GangUpdate {
 public:
  explicit GangUpdate(LoaderUi& ui);
  GangUpdate(const GangUpdate&) = delete;
  GangUpdate& operator=(const GangUpdate&) = delete;
  ~GangUpdate();

  void SetPortStatesHook(PortStatesHook hook) { states_hook_ = std::move(hook); }
  // Until set, no device is asked before its session. A refused port gets no session.
  void SetDeviceReader(DeviceReader reader) { device_reader_ = std::move(reader); }

  // Sends job (its portName replaced by each port) to every port at once and
  // returns when every session ended, one report per port in the given order.
  // A failing port never stops the others. The ui hears, on this thread, each
  // session's lines with their port, an error line per failed port, and an
  // overall progress; it may call CancelAll from ProcessMessages.
  std::vector<PortReport> Run(const std::vector<std::string>& ports, const bootloader::FirmwareJob& job);

  // Any thread: every session raises "Cancel operation" at its next check
  // point; a session not begun yet stops at its first.
  void CancelAll();

 private:
  struct Port;
  struct Event {
    enum class Kind { kMessage, kProgress, kDone } kind;
    std::size_t index;
    double value = 0;
    std::string text;
  };
  void Push(Event event);
  double OverallProgress() const;

  LoaderUi& ui_;
  PortStatesHook states_hook_;
  DeviceReader device_reader_;
  // Every port's session obeys it; a cancel before a port's session began
  // keeps that port from starting.
  bootloader::CancelHandle cancel_ = bootloader::NewCancelToken();
  std::mutex mutex_;  // guards events_
  std::condition_variable changed_;
  std::deque<Event> events_;
  std::vector<std::unique_ptr<Port>> ports_;
  std::vector<PortState> states_;  // caller's thread only
};

}  // namespace varo
