#pragma once
// CRC-32 of the package format and CRC-16 of the bootloader blocks.
#include <cstddef>
#include <cstdint>

namespace varo {

// Raw reflected CRC-32 register update (no inversion on entry or exit).
// A null buffer leaves the value unchanged.
std::uint32_t Crc32Update(std::uint32_t value, const void* buffer, std::size_t length);

// CRC-32 (IEEE 802.3, as zlib computes it) of a buffer; 0 for an empty one.
std::uint32_t Crc32(const void* buffer, std::size_t length);

// Bitwise MSB-first CRC-16, no reflection, no final XOR.
// Polynomial 0x1021 with initial value 0 is CRC-16/XMODEM.
std::uint16_t Crc16(const void* buffer, std::size_t count, std::uint16_t polynomial,
                    std::uint16_t initial);

}  // namespace varo
