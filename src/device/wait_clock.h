#pragma once
// The time the register terminal's waits are measured in: the clock of the
// link it talks through (the steady clock for a serial port, a virtual one on a
// test's scripted link), or a clock the test moves by hand in the tests of its
// timing.
#include "serial/link_clock.h"

namespace varo::device {

using WaitClock = serial::LinkClock;

// std::chrono::steady_clock.
inline WaitClock& SteadyWaitClock() { return serial::SteadyLinkClock(); }

}  // namespace varo::device
