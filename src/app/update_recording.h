#pragma once
// The one call that records a port's attempt, and the record's facts of an
// attempt made from its outcome.
#include <chrono>
#include <string>

#include "app/loader_ui.h"
#include "app/port_outcome.h"
#include "app/production_recorder.h"
#include "bootloader/session_facts.h"
#include "package/package_loading.h"

namespace varo {

// What the record keeps of one port's attempt. `ok` and `error` are the
// port's (a serial step after a good session may still fail it).
UpdateAttemptFacts AttemptFacts(const std::string& port, const bootloader::SessionFacts& session, bool ok,
                                const std::string& error, std::chrono::system_clock::time_point started,
                                std::chrono::system_clock::time_point ended, double seconds,
                                const DeviceFacts& device);
// The same of an update run's port: "updated" when its device took the
// firmware, with the port's error beside it (its serial step's failure).
UpdateAttemptFacts AttemptFacts(const PortOutcome& outcome, const PackageRef& package);

// What the record hears when a port's attempt begins, before its reset.
UpdateAttemptFacts AttemptStart(const std::string& port, const DeviceFacts& device, const PackageRef& package);

// Records one port and puts a failure to record into the history.
void RecordPort(ProductionRecorder& recorder, LoaderUi& ui, const UpdateAttemptFacts& facts);

}  // namespace varo
