#pragma once
// How one port of an update run went: the one value the run, its JSON, the
// record's row and the per-port display are made from, one by one as at once.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/port_probe.h"
#include "bootloader/session_facts.h"

namespace varo {

// The error of a port whose session a cancel kept from beginning.
inline constexpr char kCancelledBeforeStart[] = "cancelled before it started";

// How one port went.
enum class PortResult { kUpdated, kFailed, kCancelled, kNotStarted, kRefused };
// "updated", "failed", "cancelled" (as the production record says them), "not started",
// "refused" (its device answered as another kind and was left untouched).
const char* PortResultText(PortResult result);

// A port is ok only when its device reported success (and the serial-number
// step after it, when there is one, went well).
struct PortOutcome {
  std::string port;
  bool ok = false;
  PortResult result = PortResult::kNotStarted;
  std::string error;   // why not ok: the session's last message, a refusal, a cancel before the start
  std::string report;  // the device's closing report ("" when the session ended before it or it said nothing)
  int blocks = 0;      // blocks the device acknowledged
  int resends = 0;     // blocks sent again after a NAK
  double seconds = 0;  // the session's wall time
  std::chrono::system_clock::time_point started, ended;  // the session's, for the record
  DeviceFacts device;  // what the device said of itself before its reset
  bootloader::SessionFacts session;  // the session's own facts ("not started": none)

  // The session began: its facts stand, and the record gets a row.
  bool Tried() const { return result != PortResult::kNotStarted && result != PortResult::kRefused; }
};

// What a per-port display shows of one port while ports run at once.
struct PortState {
  std::string port;
  double progress = 0;  // as the ui's SetProgress: 0..1 a fraction, above 1 waiting for the loader
  bool finished = false;
  bool ok = false;
};
// Called on the caller's thread after every batch of changes, with every port in order.
using PortStatesHook = std::function<void(const std::vector<PortState>& ports)>;

}  // namespace varo
