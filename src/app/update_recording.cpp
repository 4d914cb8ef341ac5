// A port's outcome in words, and its attempt for the record.
#include "app/update_recording.h"

namespace varo {

const char* PortResultText(PortResult result) {
  switch (result) {
    case PortResult::kUpdated: return "updated";
    case PortResult::kFailed: return "failed";
    case PortResult::kCancelled: return "cancelled";
    case PortResult::kNotStarted: return "not started";
    case PortResult::kRefused: return "refused";
  }
  return "failed";
}

UpdateAttemptFacts AttemptFacts(const std::string& port, const bootloader::SessionFacts& session, bool ok,
                                const std::string& error, std::chrono::system_clock::time_point started,
                                std::chrono::system_clock::time_point ended, double seconds,
                                const DeviceFacts& device) {
  UpdateAttemptFacts f;
  f.port = port;
  f.started = started;
  f.ended = ended;
  f.ok = ok;
  f.cancelled = !ok && session.failure == bootloader::SessionFailure::kCancelled;
  f.error = error;
  f.closing_report = session.report;
  f.blocks = session.blocks;
  f.resends = session.resends;
  f.seconds = seconds;
  f.device_ident = device.ident;
  f.device_serial = device.serial;
  f.device_asked = true;
  return f;
}

UpdateAttemptFacts AttemptFacts(const PortOutcome& o, const PackageRef& package) {
  // The row tells the firmware's outcome: a serial step that failed after a
  // good session fails the port, not the update; its failure is the row's error.
  UpdateAttemptFacts f =
      AttemptFacts(o.port, o.session, o.session.updated, o.error, o.started, o.ended, o.seconds, o.device);
  f.package = package;
  return f;
}

UpdateAttemptFacts AttemptStart(const std::string& port, const DeviceFacts& device, const PackageRef& package) {
  UpdateAttemptFacts start;
  start.package = package;
  start.port = port;
  start.started = std::chrono::system_clock::now();
  start.device_ident = device.ident;
  start.device_serial = device.serial;
  start.device_asked = true;
  return start;
}

void RecordPort(ProductionRecorder& recorder, LoaderUi& ui, const UpdateAttemptFacts& facts) {
  const std::string problem = recorder.RecordUpdate(facts);
  if (!problem.empty()) ui.AddMessage(problem);
}

}  // namespace varo
