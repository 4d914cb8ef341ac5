// Only the kernel's termios2 gives exact (non-table) speeds; its header clashes
// with <termios.h>, so this file includes nothing else of the terminal API.
#include "sim/sim_line.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace varo::sim {

bool ReadLineSettings(int fd, LineSettings& out) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  out.speed = t.c_ospeed;
  if ((t.c_cflag & PARENB) == 0) {
    out.parity = 0;
  } else if ((t.c_cflag & CMSPAR) != 0) {
    out.parity = (t.c_cflag & PARODD) != 0 ? 3 : 4;
  } else {
    out.parity = (t.c_cflag & PARODD) != 0 ? 1 : 2;
  }
  switch (t.c_cflag & CSIZE) {
    case CS5: out.dataBits = 5; break;
    case CS6: out.dataBits = 6; break;
    case CS7: out.dataBits = 7; break;
    default: out.dataBits = 8; break;
  }
  out.stopBits = (t.c_cflag & CSTOPB) != 0 ? 2 : 0;
  out.raw = (t.c_lflag & (ICANON | ECHO)) == 0;
  return true;
}

}  // namespace varo::sim
