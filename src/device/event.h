#pragma once
// Events with manual or automatic reset and timed waits, the way the register
// terminal and its worker hand work and results to each other.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "device/wait_clock.h"

namespace varo::device {

// Outcome of a timed wait, in the order the platform reports them.
enum class TWaitResult : std::uint8_t { wrSignaled, wrTimeout, wrAbandoned, wrError };

class Event {
 public:
  // A manual-reset event stays set until Reset; an automatic one releases one
  // waiter and clears itself.
  Event(bool manualReset, bool initialState) : manual_(manualReset), set_(initialState) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Measures the waits on `clock` from now on. Only while nobody waits or
  // sets the event (before the threads that use it start).
  void UseClock(WaitClock& clock);

  void Set();
  void Reset();
  bool IsSet() const;
  // The calling thread is the one that waits for this (automatic) event: a
  // thread says so as it starts, before its first wait.
  void TakeWakeUps();
  // True when the event was (or became) set before the time ran out.
  bool Wait(std::chrono::milliseconds timeout);
  TWaitResult WaitFor(std::chrono::milliseconds timeout) {
    return Wait(timeout) ? TWaitResult::wrSignaled : TWaitResult::wrTimeout;
  }

 private:
  const bool manual_;
  bool set_;
  WaitClock* clock_ = &SteadyWaitClock();
  std::mutex own_mutex_;
  std::condition_variable own_condition_;
  std::mutex* mutex_ = &own_mutex_;
  std::condition_variable* condition_ = &own_condition_;
};

}  // namespace varo::device
