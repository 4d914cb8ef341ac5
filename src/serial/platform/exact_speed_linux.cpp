// Line settings and exact speeds through the kernel's termios2 calls.
#include "serial/platform/exact_speed_linux.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace varo::serial::detail {

namespace {
// Standard rates keep their classic code, so tools that read termios the old
// way see them; any other rate goes as BOTHER with the number itself.
tcflag_t SpeedCode(std::uint32_t baud) {
  struct Entry {
    std::uint32_t baud;
    tcflag_t code;
  };
  // Looked up by exact rate: 115200 finds B115200, while 250000 finds nothing and goes as BOTHER.
  static constexpr Entry kCodes[] = {
      {50, B50},         {75, B75},           {110, B110},         {134, B134},         {150, B150},
      {200, B200},       {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
      {2400, B2400},     {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
      {57600, B57600},   {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000}, {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
      {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
  };
  for (const Entry& e : kCodes)
    if (e.baud == baud) return e.code;
  return BOTHER;
}

void PutSpeed(struct termios2& tio, std::uint32_t baud) {
  // Clears both the output code and the input code kept above IBSHIFT, so an old speed code cannot
  // be ORed into the new one.
  tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  const tcflag_t code = SpeedCode(baud);
  // The input field gets the same code, so both directions run at one rate; with BOTHER the kernel
  // takes the numbers from c_ispeed and c_ospeed.
  tio.c_cflag |= code | (code << IBSHIFT);
  tio.c_ispeed = baud;
  tio.c_ospeed = baud;
}
}  // namespace

bool SetLineWithExactSpeed(int fd, const TermiosFields& fields, std::uint32_t baud) {
  // Makes the copy loop below fill exactly the kernel's control-character array, no more and no
  // fewer entries.
  static_assert(sizeof(termios2{}.c_cc) == std::tuple_size_v<decltype(fields.cc)>);
  // Zeroed first, so every field not copied from `fields` starts at zero.
  struct termios2 tio {};
  tio.c_iflag = fields.iflag;
  tio.c_oflag = fields.oflag;
  tio.c_cflag = fields.cflag;
  tio.c_lflag = fields.lflag;
  tio.c_line = fields.line;
  for (std::size_t i = 0; i < fields.cc.size(); ++i) tio.c_cc[i] = fields.cc[i];
  // The speed goes in after cflag is copied, so PutSpeed replaces any speed bits cflag carried.
  PutSpeed(tio, baud);
  return ioctl(fd, TCSETS2, &tio) == 0;
}

bool SetExactSpeed(int fd, std::uint32_t baud) {
  struct termios2 tio {};
  // Reads the settings in force first, so only the speed changes when they are written back.
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  PutSpeed(tio, baud);
  return ioctl(fd, TCSETS2, &tio) == 0;
}

std::uint32_t GetExactSpeed(int fd) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return 0;
  return tio.c_ospeed;
}

}  // namespace varo::serial::detail
