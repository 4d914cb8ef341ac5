// Low-latency mode through TIOCSSERIAL, where the driver takes it.
#include "serial/platform/low_latency_linux.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

namespace varo::serial::detail {

void RequestLowLatency(int fd) {
  serial_struct ss{};
  if (ioctl(fd, TIOCGSERIAL, &ss) != 0) return;
  if ((ss.flags & ASYNC_LOW_LATENCY) != 0) return;
  ss.flags |= ASYNC_LOW_LATENCY;
  (void)ioctl(fd, TIOCSSERIAL, &ss);
}

}  // namespace varo::serial::detail
