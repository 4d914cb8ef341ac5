// The real link clock: steady time, real pauses and waits.
#include "serial/link_clock.h"

#include <thread>

namespace varo::serial {

namespace {

// Moves by itself, so it keeps the base class's null shared mutex and condition and ignores
// wake-up notes.
class SteadyClock final : public LinkClock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void Pause(std::chrono::milliseconds span) override { std::this_thread::sleep_for(span); }
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
               std::chrono::milliseconds timeout, const std::function<bool()>& ready) override {
    // Gives the predicate's value at the end, so a wait that times out just as `ready` turns true
    // still returns true.
    return condition.wait_for(lock, timeout, ready);
  }
};

}  // namespace

LinkClock& SteadyLinkClock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace varo::serial
