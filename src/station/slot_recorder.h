#pragma once
// The production record shared by a station's slots: one recorder, fed by
// every slot at once (it takes many writers, so a slot waiting on the record's
// server holds no other back); each slot's rows carry its name and what its
// detection read of the device.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/port_probe.h"
#include "app/production_recorder.h"

namespace varo {

// A record line a slot's row or number brought (not written, waiting, a
// number not reserved); slot "" for the record's start lines.
using RecordProblemHook = std::function<void(const std::string& slot, const std::string& text)>;

class SharedRecorder {
 public:
  // inner may be null: nothing is recorded.
  explicit SharedRecorder(ProductionRecorder* inner, RecordProblemHook problems = {})
      : inner_(inner), problems_(std::move(problems)) {}

  // What detection read at a port, for a recorder that asks
  // (RunRecorder::SetDetection).
  std::optional<DeviceFacts> Detected(const std::string& port) const;
  // Hands a record line to the problem hook ("" : nothing to tell).
  void Problem(const std::string& slot, const std::string& text) const {
    if (problems_ && !text.empty()) problems_(slot, text);
  }

 private:
  friend class SlotRecorder;
  ProductionRecorder* inner_;
  RecordProblemHook problems_;
  mutable std::mutex mutex_;  // detected_ only
  std::map<std::string, DeviceFacts> detected_;
};

class SlotRecorder : public ProductionRecorder {
 public:
  SlotRecorder(SharedRecorder& shared, std::string slot) : shared_(shared), slot_(std::move(slot)) {}

  // What detection read of the device now at the port.
  void SetDetected(const std::string& port, const std::string& ident, std::optional<int> serial);

  std::string RecordUpdate(const UpdateAttemptFacts& facts) override;
  std::string RecordUpdateStart(const UpdateAttemptFacts& facts) override;
  std::string RecordSerial(const SerialEventFacts& facts) override;
  SerialAllocation AllocateSerial(const std::string& logFile, int minimum) override;
  SerialReservation ReserveSerial(const std::string& logFile, int number, bool override) override;
  std::vector<int> UnloggedSerials(const std::string& logFile, int from, int to) override;
  std::string NumberingServerProblem() override;

 private:
  SharedRecorder& shared_;
  std::string slot_;
};

}  // namespace varo
