#pragma once
// Line settings to and from a termios record (everything but the speed, which
// goes through the exact-speed call).
#include <termios.h>

#include "serial/serial_port.h"

namespace varo::serial::detail {

// False (record untouched) when a byte size, parity or stop-bit code is unknown.
bool EncodeLineSettings(const LineSettings& settings, termios& tio);
// Byte size, parity and stop bits as the record holds them; speed and flag word
// are left as they are in `settings`.
void DecodeLineSettings(const termios& tio, LineSettings& settings);

}  // namespace varo::serial::detail
