// One recorder for every slot, one row at a time, each with its slot's name.
#include "app/slot_recorder.h"

namespace varo {

std::optional<DeviceFacts> SharedRecorder::Detected(const std::string& port) const {
  const auto it = detected_.find(port);
  if (it == detected_.end()) return std::nullopt;
  return it->second;
}

void SlotRecorder::SetDetected(const std::string& port, const std::string& ident, std::optional<int> serial) {
  DeviceFacts found{ident, serial};
  if (found.serial == kSerialNotSet) found.serial.reset();  // none set
  std::lock_guard<std::mutex> lock(shared_.mutex_);
  shared_.detected_[port] = found;
}

namespace {

// A row with its slot's name, written under the shared lock; the record line
// it brought goes to the problem hook as well.
template <typename Facts, typename Write>
std::string WriteForSlot(SharedRecorder& shared, std::mutex& mutex, const std::string& slot, Facts facts,
                         Write write) {
  facts.slot = slot;
  std::string problem;
  {
    std::lock_guard<std::mutex> lock(mutex);
    problem = write(facts);
  }
  shared.Problem(slot, problem);
  return problem;
}

}  // namespace

std::string SlotRecorder::RecordUpdate(const UpdateAttemptFacts& facts) {
  if (shared_.inner_ == nullptr) return {};
  return WriteForSlot(shared_, shared_.mutex_, slot_, facts,
                      [this](const UpdateAttemptFacts& f) { return shared_.inner_->RecordUpdate(f); });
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
  return WriteForSlot(shared_, shared_.mutex_, slot_, facts,
                      [this](const SerialEventFacts& f) { return shared_.inner_->RecordSerial(f); });
}

SerialAllocation SlotRecorder::AllocateSerial(const std::string& logFile, int minimum) {
  if (shared_.inner_ == nullptr) return {};
  std::lock_guard<std::mutex> lock(shared_.mutex_);
  return shared_.inner_->AllocateSerial(logFile, minimum);
}

SerialReservation SlotRecorder::ReserveSerial(const std::string& logFile, int number, bool override) {
  if (shared_.inner_ == nullptr) return {};
  SerialReservation r;
  {
    std::lock_guard<std::mutex> lock(shared_.mutex_);
    r = shared_.inner_->ReserveSerial(logFile, number, override);
  }
  // Unchecked with a word: the record could not keep it now.
  if (r.status == SerialReservation::Status::kUnchecked) shared_.Problem(slot_, r.message);
  return r;
}

}  // namespace varo
