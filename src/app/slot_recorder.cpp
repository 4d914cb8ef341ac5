// One recorder for every slot, one row at a time, each with its slot's name.
#include "app/slot_recorder.h"

namespace varo {

std::optional<std::string> SharedRecorder::Detected(const std::string& port) const {
  const auto it = detected_.find(port);
  if (it == detected_.end()) return std::nullopt;
  return it->second;
}

void SlotRecorder::SetDetected(const std::string& port, const std::string& ident, std::optional<int> serial) {
  // The annotation detection gives a port in the window's list.
  std::string text = ident;
  if (serial) text += *serial == 65535 ? std::string("s/n: <>") : "s/n:" + std::to_string(*serial);
  std::lock_guard<std::mutex> lock(shared_.mutex_);
  shared_.detected_[port] = text;
}

std::string SlotRecorder::RecordUpdate(const UpdateAttemptFacts& facts) {
  if (shared_.inner_ == nullptr) return {};
  UpdateAttemptFacts f = facts;
  f.slot = slot_;
  std::lock_guard<std::mutex> lock(shared_.mutex_);
  return shared_.inner_->RecordUpdate(f);
}

std::string SlotRecorder::RecordUpdateStart(const UpdateAttemptFacts& facts) {
  if (shared_.inner_ == nullptr) return {};
  UpdateAttemptFacts f = facts;
  f.slot = slot_;
  std::lock_guard<std::mutex> lock(shared_.mutex_);
  return shared_.inner_->RecordUpdateStart(f);
}

std::string SlotRecorder::RecordSerial(const SerialEventFacts& facts) {
  if (shared_.inner_ == nullptr) return {};
  SerialEventFacts f = facts;
  f.slot = slot_;
  std::lock_guard<std::mutex> lock(shared_.mutex_);
  return shared_.inner_->RecordSerial(f);
}

SerialAllocation SlotRecorder::AllocateSerial(const std::string& logFile, int minimum) {
  if (shared_.inner_ == nullptr) return {};
  std::lock_guard<std::mutex> lock(shared_.mutex_);
  return shared_.inner_->AllocateSerial(logFile, minimum);
}

SerialReservation SlotRecorder::ReserveSerial(const std::string& logFile, int number, bool override) {
  if (shared_.inner_ == nullptr) return {};
  std::lock_guard<std::mutex> lock(shared_.mutex_);
  return shared_.inner_->ReserveSerial(logFile, number, override);
}

}  // namespace varo
