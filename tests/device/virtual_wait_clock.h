#pragma once
// A clock for the register terminal's waits that moves only when the test
// says so: a wait of 500 ms ends exactly when Elapse has added up to 500 ms,
// however loaded the machine is.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "device/wait_clock.h"

namespace varo::test {

class VirtualWaitClock : public device::WaitClock {
 public:
  TimePoint Now() const override {
    std::lock_guard lock(mutex_);
    return TimePoint{} + now_;
  }
  void Pause(std::chrono::milliseconds d) override { Elapse(d); }
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
               std::chrono::milliseconds timeout, const std::function<bool()>& ready) override {
    // `lock` holds mutex_: every event on this clock shares it.
    const auto deadline = now_ + timeout;
    ++waiting_;
    ++waits_started_;
    condition_.notify_all();
    condition.wait(lock, [&] { return ready() || now_ >= deadline; });
    --waiting_;
    condition_.notify_all();
    return ready();
  }
  std::mutex* SharedMutex() override { return &mutex_; }
  std::condition_variable* SharedCondition() override { return &condition_; }

  // Moves the clock on and wakes every wait whose time has come.
  void Elapse(std::chrono::milliseconds d) {
    {
      std::lock_guard lock(mutex_);
      now_ += d;
    }
    condition_.notify_all();
  }

  // Waits started so far (a wait in progress counts).
  std::uint64_t WaitsStarted() {
    std::lock_guard lock(mutex_);
    return waits_started_;
  }
  // Waits (in real time, at most 5 s) until `count` waits have started in
  // total and `waiting` of them are still in progress.
  bool AwaitWaits(std::uint64_t count, int waiting) {
    std::unique_lock lock(mutex_);
    return condition_.wait_for(lock, std::chrono::seconds(5),
                               [&] { return waits_started_ >= count && waiting_ == waiting; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  std::chrono::milliseconds now_{0};
  int waiting_ = 0;
  std::uint64_t waits_started_ = 0;
};

}  // namespace varo::test
