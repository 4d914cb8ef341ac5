#pragma once
// Exact line speeds through the kernel's termios2 interface. Kept apart from
// the rest of the port code because <asm/termbits.h> clashes with <termios.h>.
#include <cstdint>

namespace varo::serial::detail {

// Sets input and output speed to any baud rate. False with errno set on failure.
bool SetExactSpeed(int fd, std::uint32_t baud);
// The output speed in force, or 0 with errno set on failure.
std::uint32_t GetExactSpeed(int fd);

}  // namespace varo::serial::detail
