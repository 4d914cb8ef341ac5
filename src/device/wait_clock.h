#pragma once
// The time the register terminal's waits are measured in: the steady clock in
// the program, a clock the test moves by hand in the tests of its timing.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace varo::device {

class WaitClock {
 public:
  virtual ~WaitClock() = default;

  // Blocks on `condition` (with `lock` held) until `ready` holds or `timeout`
  // has passed on this clock; returns `ready()`.
  virtual bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                       std::chrono::milliseconds timeout, const std::function<bool()>& ready) = 0;

  // A clock that moves by itself returns null from both. One that is moved by
  // a call returns the mutex and condition every event waiting on it must
  // use, so that moving the clock wakes them without a lost wake-up.
  virtual std::mutex* SharedMutex() { return nullptr; }
  virtual std::condition_variable* SharedCondition() { return nullptr; }
};

// std::chrono::steady_clock.
WaitClock& SteadyWaitClock();

}  // namespace varo::device
