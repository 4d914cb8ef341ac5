#pragma once
// A production station: slots that run side by side, each a long-running job
// of the port-run engine, and a watcher that turns new ports matching a
// pattern into slots. The shift's totals count every result. A failure in one
// slot never stops the others (a slot whose loop raises ends as FAIL with the
// reason); Stop cancels running updates as Cancel does and waits for every slot.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/port_run_engine.h"
#include "station/slot_ports.h"
#include "station/station_slot.h"

namespace varo {

struct StationTotals {
  int pass = 0;
  int fail = 0;
  bool operator==(const StationTotals&) const = default;
};

class StationRun {
 public:
  using WorkFactory = std::function<std::unique_ptr<SlotWork>(const SlotPort& slot)>;
  // Every change of every slot, one at a time, on the slot's thread.
  using EventHook = std::function<void(const SlotStatus& status, bool state_changed)>;

  StationRun(WorkFactory factory, SlotTiming timing);
  ~StationRun();
  StationRun(const StationRun&) = delete;
  StationRun& operator=(const StationRun&) = delete;

  void SetEventHook(EventHook hook) { hook_ = std::move(hook); }
  // Before Start: a slot named one by one; a pattern whose matching ports
  // become slots as they appear (looked for every watch period).
  void AddSlot(const SlotPort& slot) { fixed_.push_back(slot); }
  void AddPattern(const std::string& pattern) { patterns_.emplace_back(pattern); }

  void Start();
  // Any thread but a slot's: running updates are cancelled, every slot ends.
  void Stop();

  StationTotals Totals() const;
  // Every slot's status, in the order the slots came.
  std::vector<SlotStatus> Statuses() const;
  // A slot was updating or numbering a device when Stop came.
  bool StoppedDuringRun() const;

 private:
  struct Slot;
  void Launch(const SlotPort& port);  // under mutex_
  void Watch();
  void OnStatus(const SlotStatus& status, bool state_changed);
  // A slot's loop raised: it has ended, and says so as FAIL.
  void SlotFailed(const SlotPort& port, const std::string& failure);

  WorkFactory factory_;
  const SlotTiming timing_;
  EventHook hook_;
  std::vector<SlotPort> fixed_;
  std::vector<SlotPattern> patterns_;
  mutable std::mutex mutex_;  // guards slots_ and stopping_
  std::condition_variable wake_;
  std::vector<std::unique_ptr<Slot>> slots_;
  bool stopping_ = false;
  mutable std::mutex events_mutex_;  // one event at a time, and the totals
  StationTotals totals_;
  PortRunEngine engine_{kMaxPortsAtOnce};  // last: its jobs use everything above
};

}  // namespace varo
