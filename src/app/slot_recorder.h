#pragma once
// The production record shared by a station's slots: one recorder, fed by one
// slot at a time; each slot's rows carry its name and what its detection read
// of the device.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/production_recorder.h"

namespace varo {

class SharedRecorder {
 public:
  // inner may be null: nothing is recorded.
  explicit SharedRecorder(ProductionRecorder* inner) : inner_(inner) {}

  // What detection read at a port as its annotation ("VARO 1.00s/n:42"), for a
  // recorder that asks (StationRecorder::SetDetection); only asked while a row
  // is written, under the lock.
  std::optional<std::string> Detected(const std::string& port) const;

 private:
  friend class SlotRecorder;
  ProductionRecorder* inner_;
  std::mutex mutex_;
  std::map<std::string, std::string> detected_;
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

 private:
  SharedRecorder& shared_;
  std::string slot_;
};

}  // namespace varo
