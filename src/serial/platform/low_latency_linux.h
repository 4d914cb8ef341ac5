#pragma once
// Low-latency mode of a serial driver.

namespace varo::serial::detail {

// Asks the driver to hand received bytes on at once instead of after its
// latency timer (16 ms on many USB adapters, which costs an XMODEM block
// exchange most of its time). Drivers that refuse, and ptys, are left as they
// are: the port works either way.
void RequestLowLatency(int fd);

}  // namespace varo::serial::detail
