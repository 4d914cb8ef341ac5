// The real link clock: steady time and real pauses.
#include "serial/link_clock.h"

#include <thread>

namespace varo::serial {

namespace {

class SteadyClock final : public LinkClock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void Pause(std::chrono::milliseconds span) override { std::this_thread::sleep_for(span); }
};

}  // namespace

LinkClock& SteadyLinkClock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace varo::serial
