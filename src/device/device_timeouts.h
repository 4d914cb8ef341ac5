#pragma once
// Every time-out and pause of the register terminal, named once. The
// design's properties keep their int milliseconds; these are their defaults.
#include <chrono>

namespace varo::device {

// Reply wait of one exchange and silence limit of one frame: a device answers
// within milliseconds, so only a lost frame waits this long.
inline constexpr std::chrono::milliseconds kReplyTimeOut{500};
// Divisor of the idle-receive countdown: one idle time-out per
// kReplyTimeOut / kIdleReceiveStep empty receives.
inline constexpr std::chrono::milliseconds kIdleReceiveStep{100};
// The worker's idle wait between passes: the resolution of the periodic
// start-register write.
inline constexpr std::chrono::milliseconds kWorkerIdleWait{100};
// Period of the start-register write that keeps a device sending.
inline constexpr std::chrono::milliseconds kAutoWriteStartPeriod{1000};
// Per-read time-out of the serial terminal under a COM terminal (writes get
// twice it): short, so a read of 8 bytes returns soon after a reply ends.
inline constexpr std::chrono::milliseconds kSerialReadTimeOut{30};

}  // namespace varo::device
