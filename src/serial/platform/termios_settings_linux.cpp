/*
 * Translates a LineSettings record into termios control and input flags and reads byte size,
 * parity and stop bits back, leaving speed and unrelated flags alone. Encoding checks every code
 * before touching the record, so a false return leaves it unchanged.
 */
#include "serial/platform/termios_settings.h"

#include "serial/platform/line_flags.h"

namespace varo::serial::detail {

bool EncodeLineSettings(const LineSettings& s, termios& tio) {
  tcflag_t size = 0;
  switch (s.byteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return false;
  }
  tcflag_t parity = 0;
  switch (s.parity) {
    case kParityNone: break;
    case kParityOdd: parity = PARENB | PARODD; break;
    case kParityEven: parity = PARENB; break;
    case kParityMark: parity = PARENB | CMSPAR | PARODD; break;
    case kParitySpace: parity = PARENB | CMSPAR; break;
    default: return false;
  }
  tcflag_t stops = 0;
  switch (s.stopBits) {
    case kStopBitsOne: break;
    // termios has no one and a half stop bits; a UART sends two as 1.5 at 5 bits.
    case kStopBitsOneAndHalf:
    case kStopBitsTwo: stops = CSTOPB; break;
    default: return false;
  }
  // Clears every bit this function may set, CRTSCTS included, so an earlier size, parity or
  // hardware flow setting cannot linger; speed bits and other control bits stay as they were.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  tio.c_cflag |= size | parity | stops;
  if ((s.flags & kFlagOutxCtsFlow) != 0 || RtsControl(s.flags) == kLineControlHandshake) tio.c_cflag |= CRTSCTS;
  // IGNPAR, PARMRK and IXANY are cleared here and never set, so encoding always turns them off.
  tio.c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR | PARMRK | IXON | IXOFF | IXANY);
  if ((s.flags & kFlagParityCheck) != 0) tio.c_iflag |= INPCK;
  if ((s.flags & kFlagOutX) != 0) tio.c_iflag |= IXON;
  if ((s.flags & kFlagInX) != 0) tio.c_iflag |= IXOFF;
  return true;
}

void DecodeLineSettings(const termios& tio, LineSettings& s) {
  switch (tio.c_cflag & CSIZE) {
    case CS5: s.byteSize = 5; break;
    case CS6: s.byteSize = 6; break;
    case CS7: s.byteSize = 7; break;
    default: s.byteSize = 8; break;
  }
  if ((tio.c_cflag & PARENB) == 0) {
    s.parity = kParityNone;
  } else if ((tio.c_cflag & CMSPAR) != 0) {
    s.parity = (tio.c_cflag & PARODD) != 0 ? kParityMark : kParitySpace;
  } else {
    s.parity = (tio.c_cflag & PARODD) != 0 ? kParityOdd : kParityEven;
  }
  // Both 1.5 and 2 stop bits were written as CSTOPB, so decoding reports kStopBitsTwo for either.
  s.stopBits = (tio.c_cflag & CSTOPB) != 0 ? kStopBitsTwo : kStopBitsOne;
}

}  // namespace varo::serial::detail
