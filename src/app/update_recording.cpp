// Recording a port's attempt from its session's facts.
#include "app/update_recording.h"

namespace varo {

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

void RecordPort(ProductionRecorder& recorder, LoaderUi& ui, const UpdateAttemptFacts& facts) {
  const std::string problem = recorder.RecordUpdate(facts);
  if (!problem.empty()) ui.AddMessage(problem);
}

}  // namespace varo
