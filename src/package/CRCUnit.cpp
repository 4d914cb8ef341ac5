/*
 * Computes the package format's CRC-32 through zlib and a bitwise CRC-16. Crc32 is built on
 * Crc32Update, which exposes zlib's register so that a checksum can be carried across several
 * calls before the final inversion.
 */
#include "package/CRCUnit.h"

#include <zlib.h>

namespace varo {

std::uint32_t Crc32Update(std::uint32_t value, const void* buffer, std::size_t length) {
  if (buffer == nullptr) return value;
  // zlib inverts on entry and exit; undo both to expose the raw register.
  return ~static_cast<std::uint32_t>(
      crc32_z(~value & 0xFFFFFFFFu, static_cast<const Bytef*>(buffer), length));
}

std::uint32_t Crc32(const void* buffer, std::size_t length) {
  // Starting from all ones and inverting the result gives the standard CRC-32. With length 0 the
  // register stays at 0xFFFFFFFF, so the result is 0.
  return ~Crc32Update(0xFFFFFFFFu, buffer, length);
}

std::uint16_t Crc16(const void* buffer, std::size_t count, std::uint16_t polynomial,
                    std::uint16_t initial) {
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  std::uint16_t crc = initial;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= static_cast<std::uint16_t>(bytes[i] << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000u) ? static_cast<std::uint16_t>((crc << 1) ^ polynomial)
                            : static_cast<std::uint16_t>(crc << 1);
  }
  return crc;
}

}  // namespace varo
