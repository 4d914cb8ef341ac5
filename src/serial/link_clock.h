#pragma once
// The time a link's users count in. The real clock is the steady clock; a test
// link brings a virtual one, so time budgets can be checked exactly and at once.
#include <chrono>

namespace varo::serial {

class LinkClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~LinkClock() = default;
  virtual TimePoint Now() const = 0;
  // A pause nothing needs to cut short (a device restarting after its reset).
  virtual void Pause(std::chrono::milliseconds span) = 0;
};

// The steady clock and real pauses.
LinkClock& SteadyLinkClock();

}  // namespace varo::serial
