#pragma once
// Line settings handed to the driver, their codes, and the one binary 8N1
// setting that the bootloader, the update run and the device terminal share.
#include <cstdint>

namespace varo::serial {

// Parity codes as the package and the line settings carry them.
enum : std::uint8_t { kParityNone = 0, kParityOdd = 1, kParityEven = 2, kParityMark = 3, kParitySpace = 4 };
// Stop-bit codes: 0 one, 1 one and a half, 2 two.
enum : std::uint8_t { kStopBitsOne = 0, kStopBitsOneAndHalf = 1, kStopBitsTwo = 2 };

// Flag word with only the binary bit set: no parity check, no flow control of
// any kind, DTR and RTS left to the program. Every line of this program uses it.
inline constexpr std::uint32_t kFlagsBinaryOnly = 1;

// Line settings handed to the driver (the fields of the Windows DCB in use).
struct LineSettings {
  std::uint32_t baudRate = 9600;
  std::uint32_t flags = kFlagsBinaryOnly;  // bit 0: binary; the other bits select parity checks and flow control
  std::uint8_t byteSize = 8;
  std::uint8_t parity = kParityNone;
  std::uint8_t stopBits = kStopBitsOne;
  bool operator==(const LineSettings&) const = default;
};

// Binary mode, 8 data bits, one stop bit, no flow control, at this speed and parity.
constexpr LineSettings BinaryLine(std::uint32_t baudRate, std::uint8_t parity = kParityNone) {
  return LineSettings{baudRate, kFlagsBinaryOnly, 8, parity, kStopBitsOne};
}

}  // namespace varo::serial
