// One recorder for every slot, each row with its slot's name.
#include "station/slot_recorder.h"

namespace varo {

// Returns a copy taken under the lock, because slot threads write the map while the recorder reads
// it. A port that no detection has reported gives nullopt.
std::optional<DeviceFacts> SharedRecorder::Detected(const std::string& port) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = detected_.find(port);
  if (it == detected_.end()) return std::nullopt;
  return it->second;
}

// The kSerialNotSet sentinel is stored as no serial, so it never shows up as a number. A later
// detection at the same port replaces the earlier one.
void SlotRecorder::SetDetected(const std::string& port, const std::string& ident, std::optional<int> serial) {
  DeviceFacts found{ident, serial};
  if (found.serial == kSerialNotSet) found.serial.reset();  // none set
  std::lock_guard<std::mutex> lock(shared_.mutex_);
  shared_.detected_[port] = found;
}

// With no record, this returns "" and nothing is written. A copy is stamped with the slot's name,
// and any problem goes both to the hook and back to the caller.
std::string SlotRecorder::RecordUpdate(const UpdateAttemptFacts& facts) {
  if (shared_.inner_ == nullptr) return {};
  UpdateAttemptFacts f = facts;
  f.slot = slot_;
  const std::string problem = shared_.inner_->RecordUpdate(f);
  shared_.Problem(slot_, problem);
  return problem;
}

// Unlike RecordUpdate, a problem with the start row is only returned and never handed to the hook.
std::string SlotRecorder::RecordUpdateStart(const UpdateAttemptFacts& facts) {
  if (shared_.inner_ == nullptr) return {};
  UpdateAttemptFacts f = facts;
  f.slot = slot_;
  return shared_.inner_->RecordUpdateStart(f);
}

std::string SlotRecorder::RecordSerial(const SerialEventFacts& facts) {
  if (shared_.inner_ == nullptr) return {};
  SerialEventFacts f = facts;
  f.slot = slot_;
  const std::string problem = shared_.inner_->RecordSerial(f);
  shared_.Problem(slot_, problem);
  return problem;
}

// Numbers are allocated from the shared record without the slot's name. With no record, a default
// allocation comes back.
SerialAllocation SlotRecorder::AllocateSerial(const std::string& logFile, int minimum) {
  if (shared_.inner_ == nullptr) return {};
  return shared_.inner_->AllocateSerial(logFile, minimum);
}

// Only an unchecked reservation reports its message to the hook; any other status is just
// returned.
SerialReservation SlotRecorder::ReserveSerial(const std::string& logFile, int number, bool override) {
  if (shared_.inner_ == nullptr) return {};
  const SerialReservation r = shared_.inner_->ReserveSerial(logFile, number, override);
  // Unchecked with a word: the record could not keep it now.
  if (r.status == SerialReservation::Status::kUnchecked) shared_.Problem(slot_, r.message);
  return r;
}

std::vector<int> SlotRecorder::UnloggedSerials(const std::string& logFile, int from, int to) {
  if (shared_.inner_ == nullptr) return {};
  return shared_.inner_->UnloggedSerials(logFile, from, to);
}

std::string SlotRecorder::NumberingServerProblem() {
  return shared_.inner_ == nullptr ? std::string() : shared_.inner_->NumberingServerProblem();
}

}  // namespace varo
