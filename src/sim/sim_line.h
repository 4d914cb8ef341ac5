#pragma once
// Line settings as the program left them on the pty (termios belongs to the tty,
// so the simulator reads them through its own slave descriptor).
#include <cstdint>

namespace varo::sim {

struct LineSettings {
  std::uint32_t speed = 0;     // exact baud rate
  std::uint8_t parity = 0;     // 0 none, 1 odd, 2 even, 3 mark, 4 space
  std::uint8_t dataBits = 8;
  std::uint8_t stopBits = 0;   // 0 one, 2 two
  bool raw = false;            // no canonical input, no echo
  bool operator==(const LineSettings&) const = default;
};

// Reads the settings of the tty behind fd; false when the call fails.
bool ReadLineSettings(int fd, LineSettings& out);

}  // namespace varo::sim
