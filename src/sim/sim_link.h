#pragma once
// What the device's modes see of the line: they send bytes and read the line
// settings; the pty (or a test double) does the rest.
#include <chrono>
#include <cstdint>
#include <span>

#include "sim/sim_line.h"

namespace varo::sim {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

class SimLink {
 public:
  virtual ~SimLink() = default;
  // Queues bytes; none leaves before notBefore.
  virtual void Send(std::span<const std::uint8_t> bytes, TimePoint notBefore) = 0;
  virtual LineSettings Line() const = 0;
  // Closes the line once everything queued has gone out.
  virtual void HangUpWhenSent() = 0;
};

// Time one byte takes on the line: start bit, 8 data bits, stop bit.
inline std::chrono::nanoseconds ByteTime(std::uint32_t speed) {
  return std::chrono::nanoseconds(speed == 0 ? 0 : 10'000'000'000LL / speed);
}

}  // namespace varo::sim
