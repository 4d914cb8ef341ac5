// The station: a thread per slot, a watcher for slots found by pattern, the totals.
#include "station/station_run.h"

#include <algorithm>

namespace varo {

struct StationRun::Slot {
  SlotPort port;
  std::unique_ptr<SlotWork> work;
  std::unique_ptr<StationSlot> machine;
};

StationRun::StationRun(WorkFactory factory, SlotTiming timing) : factory_(std::move(factory)), timing_(timing) {}

StationRun::~StationRun() { Stop(); }

// Builds the FAIL status itself and reports it as a state change, so it is counted and passed to
// the hook.
void StationRun::SlotFailed(const SlotPort& port, const std::string& failure) {
  SlotStatus status;
  status.slot = port.name;
  status.port = port.port;
  status.state = SlotState::kFail;
  status.error = "the slot stopped: " + failure;
  status.at = std::chrono::system_clock::now();
  OnStatus(status, true);
}

// The mutex serializes hook calls from all slot threads. A pass counts only when it is a state
// change and not a unit that came back; each change into kFail counts one failure.
void StationRun::OnStatus(const SlotStatus& status, bool state_changed) {
  std::lock_guard<std::mutex> lock(events_mutex_);
  if (state_changed && status.state == SlotState::kPass && !status.came_back) ++totals_.pass;
  if (state_changed && status.state == SlotState::kFail) ++totals_.fail;
  if (hook_) hook_(status, state_changed);
}

// Called with mutex_ held. The watcher hands over every present port each period, and a port that
// already has a slot returns here. Ports are compared as exact strings. machine points into the
// heap-held Slot, so it stays valid after the unique_ptr moves into slots_.
void StationRun::Launch(const SlotPort& port) {
  for (const auto& s : slots_) {
    if (s->port.port == port.port) return;  // a port is one slot
  }
  auto slot = std::make_unique<Slot>();
  slot->port = port;
  slot->work = factory_(port);
  slot->machine = std::make_unique<StationSlot>(port.name, port.port, *slot->work, timing_,
                                                [this](const SlotStatus& s, bool changed) { OnStatus(s, changed); });
  StationSlot* machine = slot->machine.get();
  slots_.push_back(std::move(slot));
  engine_.Launch([machine] { machine->Run(); }, [this, port](const std::string& failure) { SlotFailed(port, failure); });
}

// The watcher starts only when patterns exist.
void StationRun::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& p : fixed_) Launch(p);
  // A watcher that fails finds no more slots; those it found go on.
  if (!patterns_.empty()) engine_.Launch([this] { Watch(); }, {});
}

// Listing ports happens without the lock, so Stop and Statuses are not held up. stopping_ is
// checked again after relocking, so no slot launches once Stop has begun. Stop's notify ends the
// wait early.
void StationRun::Watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    std::vector<std::string> found;
    for (const auto& pattern : patterns_) {
      for (auto& port : pattern.Present()) found.push_back(std::move(port));
    }
    lock.lock();
    if (stopping_) break;
    for (const auto& port : found) Launch({SlotNameOf(port), port});
    wake_.wait_for(lock, timing_.watch, [this] { return stopping_; });
  }
}

// Sets stopping_ and stops each machine under the lock, then joins without it, so finishing slots
// and the watcher can still take mutex_.
void StationRun::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (auto& s : slots_) s->machine->Stop();
  }
  wake_.notify_all();
  // No slot is added once stopping_ is up.
  engine_.JoinJobs();
}

StationTotals StationRun::Totals() const {
  std::lock_guard<std::mutex> lock(events_mutex_);
  return totals_;
}

std::vector<SlotStatus> StationRun::Statuses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SlotStatus> all;
  for (const auto& s : slots_) all.push_back(s->machine->Status());
  return all;
}

bool StationRun::StoppedDuringRun() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(slots_.begin(), slots_.end(), [](const auto& s) { return s->machine->StoppedDuringRun(); });
}

}  // namespace varo
