#pragma once
// Exact line speeds through the kernel's termios2 interface. Kept apart from
// the rest of the port code because <asm/termbits.h> clashes with <termios.h>.
#include <array>
#include <cstdint>

namespace varo::serial::detail {

// The fields of a termios record that setting a line carries, speed aside.
struct TermiosFields {
  std::uint32_t iflag = 0, oflag = 0, cflag = 0, lflag = 0;
  std::uint8_t line = 0;
  std::array<std::uint8_t, 19> cc{};  // the kernel's control characters, same indices as <termios.h>
};

// Sets these fields and the speed (input and output, any baud rate) in one
// call, so the line never runs the new settings at the old speed. False with
// errno set on failure.
bool SetLineWithExactSpeed(int fd, const TermiosFields& fields, std::uint32_t baud);
// Sets input and output speed to any baud rate. False with errno set on failure.
bool SetExactSpeed(int fd, std::uint32_t baud);
// The output speed in force, or 0 with errno set on failure.
std::uint32_t GetExactSpeed(int fd);

}  // namespace varo::serial::detail
